// The client address behind proxies, from untrusted X-Forwarded-For lines. Input: the trusted
// proxies (comma-separated) on the first line, the peer on the second, then one header line a
// line. The answer is the peer or an address of the lines in canonical form; an untrusted peer
// is believed whatever the lines say.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/client_address.hpp"

namespace {

using namespace zemko::http;

void expect(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines = split(input, '\n');
  if (lines.size() < 2) return 0;
  std::vector<std::string> trusted;
  for (const std::string_view item : split(lines[0], ',')) {
    const std::string address = canonical_address(item);
    if (!address.empty()) trusted.push_back(address);
  }
  const std::string peer = canonical_address(lines[1]);
  if (peer.empty()) return 0;
  const std::vector<std::string_view> forwarded(lines.begin() + 2, lines.end());

  const std::string client = client_address(peer, forwarded, trusted);
  expect(canonical_address(client) == client);
  const bool peer_trusted = std::find(trusted.begin(), trusted.end(), peer) != trusted.end();
  if (!peer_trusted) expect(client == peer);
  if (client != peer) {
    // Taken from the lines.
    bool listed = false;
    for (const std::string_view line : forwarded) {
      for (std::string_view entry : split(line, ',')) {
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) {
          entry.remove_prefix(1);
        }
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) {
          entry.remove_suffix(1);
        }
        listed = listed || canonical_address(entry) == client;
      }
    }
    expect(listed);
  }
  return 0;
}
