/*
 * Builds package files for the tests: ar archives by laying out the header fields as text, ZIP
 * archives through libzip and a temporary file. The sized Debian package works backwards from the
 * wanted size to the filler it needs.
 */
#include "support/packages.h"

#include <zip.h>

#include <cstdio>
#include <stdexcept>

#include "support/processes.h"

namespace zemko::update::testing {
namespace {

constexpr std::size_t kArMagicSize = 8;
constexpr std::size_t kArHeaderSize = 60;

// The value must fit in width, or the unsigned subtraction wraps.
std::string field(const std::string& value, std::size_t width) {
  return value + std::string(width - value.size(), ' ');
}

}  // namespace

std::string ar_archive(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string archive = "!<arch>\n";
  for (const auto& [name, content] : members) {
    // The widths 16, 12, 6, 6, 8 and 10 plus the two-byte terminator make the 60 bytes of
    // kArHeaderSize.
    archive += field(name, 16) + field("0", 12) + field("0", 6) + field("0", 6) +
               field("100644", 8) + field(std::to_string(content.size()), 10) + "`\n" + content;
    // The padding byte is not counted in the size field.
    if (content.size() % 2 == 1) archive += '\n';
  }
  return archive;
}

std::string debian_package_of_size(std::size_t size) {
  const std::string version = "2.0\n";
  // The size must be at least 132, or this wraps. For 4096 the filler is 4096 - 8 - 120 - 4 =
  // 3964.
  std::size_t filler = size - kArMagicSize - 2 * kArHeaderSize - version.size();
  if (filler % 2 == 1) --filler;  // the archive pads an odd member with one byte
  std::string data(filler, '\0');
  // The pattern repeats every 251 bytes, which does not line up with power-of-two blocks, so
  // swapped blocks change the content.
  for (std::size_t i = 0; i < filler; ++i) data[i] = static_cast<char>(i * 31 % 251);
  return ar_archive({{"debian-binary", version}, {"data.tar.xz", data}});
}

std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& members) {
  TempDir dir;
  const auto path = (dir.path() / "archive.zip").string();
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const auto& [name, content] : members) {
    // The final 0 leaves the buffer with the caller. libzip reads it in zip_close, so members must
    // stay alive until then.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      throw std::runtime_error("zip_file_add failed");
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  return read_file(path);
}

}  // namespace zemko::update::testing
