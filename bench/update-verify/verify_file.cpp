// Verifies one update file the way the client verifies a finished download:
//   verify_file FILE SIGNATURE_FILE PUBLIC_KEY_FILE VERSION
// The client holds the download in memory; here the file is mapped, so that the measurement is
// the verification and not the cost of filling a fresh buffer.
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "update/update_signature.h"

namespace {

std::string read_small(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64(const std::string& bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

std::string_view map_file(const char* path) {
  const int fd = open(path, O_RDONLY);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || info.st_size == 0) return {};
  const auto size = static_cast<std::size_t>(info.st_size);
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  close(fd);
  return data == MAP_FAILED ? std::string_view{} : std::string_view(static_cast<const char*>(data), size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || sodium_init() < 0) {
    std::cerr << "usage: verify_file FILE SIGNATURE_FILE PUBLIC_KEY_FILE VERSION\n";
    return 2;
  }
  const auto data = map_file(argv[1]);
  if (data.empty()) {
    std::cerr << "cannot map " << argv[1] << '\n';
    return 2;
  }
  auto verified = zemko::update::verify_update_signature(base64(read_small(argv[3])), base64(read_small(argv[2])),
                                                         data, argv[4], true);
  if (!verified.ok()) {
    std::cerr << verified.error() << '\n';
    return 1;
  }
  return 0;
}
