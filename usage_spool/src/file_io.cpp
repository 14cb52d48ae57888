/*
 * Does the file work of the spool on plain descriptors: it syncs a folder, appends bytes that are
 * synced once the call returns, and reads from an offset to the end. Each failure becomes a
 * std::system_error made from errno.
 */
#include "file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace zemko::usage_spool::file_io {

void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void sync_directory(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("open the usage spool's folder");
  int result = ::fsync(fd);
  ::close(fd);
  if (result != 0) fail("sync the usage spool's folder");
}

// The size before must be the file's length at the call, since a failed write cuts the file back
// to it.
void append_synced(int fd, std::string_view bytes, std::size_t size_before, const char* what) {
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // Truncating may change errno, so the write's own error is kept.
      int error = errno;
      ::ftruncate(fd, static_cast<off_t>(size_before));
      errno = error;
      fail(what);
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fdatasync(fd) != 0) fail(what);
}

std::string read_from(int fd, std::size_t start) {
  std::string bytes;
  std::array<char, 64 * 1024> chunk;
  for (auto offset = static_cast<off_t>(start);;) {
    ssize_t got = ::pread(fd, chunk.data(), chunk.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("read the usage spool");
    if (got == 0) return bytes;
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
    offset += got;
  }
}

}  // namespace zemko::usage_spool::file_io
