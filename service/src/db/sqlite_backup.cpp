#include "db/sqlite_backup.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace zemko::db {
namespace {

constexpr int busy_timeout_ms = 10000;

struct Closer {
  void operator()(sqlite3* handle) const { sqlite3_close(handle); }
};
using Handle = std::unique_ptr<sqlite3, Closer>;

Handle open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Handle handle(raw);
  if (code != SQLITE_OK) {
    throw std::runtime_error("cannot open " + path + ": " +
                             (raw ? sqlite3_errmsg(raw) : "out of memory"));
  }
  sqlite3_busy_timeout(raw, busy_timeout_ms);
  return handle;
}

void copy(sqlite3* from, sqlite3* to) {
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (!backup) throw std::runtime_error(std::string("backup: ") + sqlite3_errmsg(to));
  // All pages in one step, so that no write of the service in between makes it start over.
  const int stepped = sqlite3_backup_step(backup, -1);
  const int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
    throw std::runtime_error(std::string("backup: ") + sqlite3_errstr(stepped) + " / " +
                             sqlite3_errmsg(to));
  }
}

void check_integrity(sqlite3* handle) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(handle, "PRAGMA integrity_check", -1, &statement, nullptr);
  const bool ok =
      statement && sqlite3_step(statement) == SQLITE_ROW &&
      std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) == "ok";
  sqlite3_finalize(statement);
  if (!ok) throw std::runtime_error("the copy failed its integrity check");
}

// Creates an empty file readable by its owner only, whatever the umask: a copy holds password
// hashes and live invitation codes. Refuses anything already at `path`, a link included, so
// that no file the backup did not make is written or removed.
void create_private_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const std::string reason = errno == EEXIST ? "exists already (left by a backup that stopped? "
                                                 "remove it after checking)"
                                               : std::strerror(errno);
    throw std::runtime_error(path + " " + reason);
  }
  const bool owner_only = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  ::close(fd);
  if (!owner_only) {
    ::unlink(path.c_str());
    throw std::runtime_error("cannot make " + path + " private");
  }
}

// Gives the finished copy its name unless something took that name meanwhile: a hard link
// fails on any existing entry where a rename would replace it.
void place_without_replacing(const std::string& partial, const std::string& target) {
  if (::link(partial.c_str(), target.c_str()) != 0) {
    throw std::runtime_error("cannot write " + target + ": " + std::strerror(errno));
  }
  ::unlink(partial.c_str());
}

}  // namespace

void backup_sqlite(const std::string& source, const std::string& target) {
  namespace fs = std::filesystem;
  if (!fs::exists(source)) throw std::runtime_error("no database at " + source);
  // symlink_status: a link at `target`, even one pointing nowhere, is something there already.
  if (fs::exists(fs::symlink_status(target))) throw std::runtime_error(target + " exists already");
  const std::string partial = target + ".partial";
  create_private_file(partial);
  try {
    {
      const Handle from = open(source, SQLITE_OPEN_READWRITE);
      const Handle to = open(partial, SQLITE_OPEN_READWRITE);
      copy(from.get(), to.get());
      check_integrity(to.get());
    }
    place_without_replacing(partial, target);
  } catch (...) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw;
  }
}

}  // namespace zemko::db
