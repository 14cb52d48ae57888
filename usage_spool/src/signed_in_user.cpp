/*
 * Keeps the id of the signed-in user in one small file, whose absence means nobody. A new id goes
 * to a temporary file that is synced and then renamed over the real one, so a reader finds the old
 * id or the new one, not a mixture. Reading passes the content through is_user_id(), so a
 * malformed file also counts as nobody.
 */
#include "usage_spool/signed_in_user.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "file_io.h"

namespace zemko::usage_spool {

bool is_user_id(std::string_view text) {
  static constexpr std::string_view kAllowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._:@-";
  return !text.empty() && text.size() <= kUserIdLimit &&
         text.find_first_not_of(kAllowed) == std::string_view::npos;
}

std::optional<std::string> read_signed_in_user(const std::filesystem::path& folder) {
  int fd = ::open((folder / kUserFileName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // One byte more than the longest id: an overlong file then fills the buffer and is refused,
  // where a buffer of exactly the limit would let its first part pass as an id.
  char text[kUserIdLimit + 1];
  std::size_t size = 0;
  while (size < sizeof text) {
    ssize_t got = ::read(fd, text + size, sizeof text - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  std::string user(text, size);
  if (!is_user_id(user)) return std::nullopt;
  return user;
}

void write_signed_in_user(const std::filesystem::path& folder,
                          const std::optional<std::string>& user) {
  std::filesystem::create_directories(folder);
  const auto file = folder / kUserFileName;
  if (!user) {
    // A file already gone is the wanted result, so signing out twice succeeds.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) file_io::fail("remove the usage user");
    file_io::sync_directory(folder);
    return;
  }
  // A temporary name of this process's own, so that two hosts writing at once never mix.
  const auto temporary =
      folder / (std::string(kUserFileName) + "." + std::to_string(::getpid()) + ".tmp");
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) file_io::fail("write the usage user");
  try {
    file_io::append_synced(fd, *user, 0, "write the usage user");
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    // unlink may have changed errno, and fail() reports the rename's error from it.
    errno = error;
    file_io::fail("replace the usage user");
  }
  file_io::sync_directory(folder);
}

}  // namespace zemko::usage_spool
