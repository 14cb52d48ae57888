/*
 * Builds the gateway API key by drawing 16 random bytes from the kernel and writing each as two
 * hex digits.
 */
#include "gateway/api_key.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace zemko::gateway {

std::string make_gateway_api_key() {
  std::array<unsigned char, kApiKeyLength / 2> bytes{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, so each pass fills what is left; an interrupted
  // call is simply retried.
  while (filled < bytes.size()) {
    ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::system_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  key.reserve(kApiKeyLength);
  for (unsigned char byte : bytes) {
    key.push_back(kDigits[byte >> 4]);
    key.push_back(kDigits[byte & 0x0f]);
  }
  return key;
}

}  // namespace zemko::gateway
