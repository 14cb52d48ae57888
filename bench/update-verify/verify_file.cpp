// Verifies one update file the way the client verifies a download:
//   verify_file FILE SIGNATURE_FILE PUBLIC_KEY_FILE VERSION [--receive-only]
// The file arrives in pieces of the size the network library hands over, into the same receiving
// buffer the updater uses (hashed on the way in), then the signature is checked. With
// --receive-only the file is only received, without hashing or checking: the difference between
// the two is what verification adds to a download.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "update/received_body.h"
#include "update/update_signature.h"

namespace {

constexpr std::size_t kNetworkPiece = 16 * 1024;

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

bool receive_file(const char* path, zemko::update::ReceivedBody& body) {
  const int fd = open(path, O_RDONLY);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) return false;
  body.expect(static_cast<std::uint64_t>(info.st_size));
  std::array<char, kNetworkPiece> piece{};
  ssize_t got = 0;
  while ((got = read(fd, piece.data(), piece.size())) > 0) body.append({piece.data(), static_cast<std::size_t>(got)});
  close(fd);
  return got == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool receive_only = argc == 6 && std::string(argv[5]) == "--receive-only";
  if ((argc != 5 && !receive_only) || sodium_init() < 0) {
    std::cerr << "usage: verify_file FILE SIGNATURE_FILE PUBLIC_KEY_FILE VERSION [--receive-only]\n";
    return 2;
  }
  zemko::update::ReceivedBody body(!receive_only);
  if (!receive_file(argv[1], body)) {
    std::cerr << "cannot read " << argv[1] << '\n';
    return 2;
  }
  if (receive_only) return 0;
  const auto whole = body.finish();
  auto verified = zemko::update::verify_update_signature(base64(read_small(argv[3])), base64(read_small(argv[2])),
                                                         whole.text, argv[4], true, whole.hash);
  if (!verified.ok()) {
    std::cerr << verified.error() << '\n';
    return 1;
  }
  return 0;
}
