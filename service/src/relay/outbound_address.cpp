/*
 * Tells public unicast addresses from the rest by testing them against refused ranges. An IPv4
 * address is compared as a number with a table of prefixes. An IPv6 address that carries an IPv4
 * one is unpacked and judged by the same table; the others go through prefix tests and must
 * finally lie in 2000::/3. The unpacking comes first because its answer is final.
 */
#include "relay/outbound_address.hpp"

#include <array>
#include <cstdint>

namespace zemko::relay {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;
using Bytes6 = address_v6::bytes_type;

// The base must have no bits set below the prefix, since only the address is masked before the
// comparison. The prefix must be 1 to 32: a prefix of 0 would shift by the full width, which is
// undefined.
struct Range4 {
  std::uint32_t base;
  unsigned prefix;
};

constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

constexpr std::array<Range4, 15> refused_v4 = {{
    {v4(0, 0, 0, 0), 8},        // "this network"
    {v4(10, 0, 0, 0), 8},       // private
    {v4(100, 64, 0, 0), 10},    // carrier-grade NAT
    {v4(127, 0, 0, 0), 8},      // loopback
    {v4(169, 254, 0, 0), 16},   // link-local
    {v4(172, 16, 0, 0), 12},    // private
    {v4(192, 0, 0, 0), 24},     // protocol assignments
    {v4(192, 0, 2, 0), 24},     // documentation
    {v4(192, 88, 99, 0), 24},   // 6to4 relay anycast
    {v4(192, 168, 0, 0), 16},   // private
    {v4(198, 18, 0, 0), 15},    // benchmarking
    {v4(198, 51, 100, 0), 24},  // documentation
    {v4(203, 0, 113, 0), 24},   // documentation
    {v4(224, 0, 0, 0), 4},      // multicast
    {v4(240, 0, 0, 0), 4},      // reserved, and the broadcast address
}};

bool is_public_v4(std::uint32_t address) {
  for (const Range4& range : refused_v4) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix);
    if ((address & mask) == range.base) return false;
  }
  return true;
}

// Reads four bytes in network order, so `first` may be 12 at most.
std::uint32_t v4_at(const Bytes6& bytes, std::size_t first) {
  return (std::uint32_t{bytes[first]} << 24) | (std::uint32_t{bytes[first + 1]} << 16) |
         (std::uint32_t{bytes[first + 2]} << 8) | bytes[first + 3];
}

// Compares whole bytes only; a range that ends inside a byte needs a mask test beside it.
bool starts_with(const Bytes6& bytes, std::initializer_list<unsigned> prefix) {
  std::size_t at = 0;
  for (unsigned byte : prefix) {
    if (bytes[at++] != byte) return false;
  }
  return true;
}

// The range is half-open: `to` itself is not looked at.
bool all_zero(const Bytes6& bytes, std::size_t from, std::size_t to) {
  for (std::size_t at = from; at < to; ++at) {
    if (bytes[at] != 0) return false;
  }
  return true;
}

bool is_public_v6(const address_v6& address) {
  const Bytes6 bytes = address.to_bytes();
  // Forms that carry an IPv4 address: judged by that address.
  if (all_zero(bytes, 0, 10) && bytes[10] == 0xff && bytes[11] == 0xff) {  // mapped
    return is_public_v4(v4_at(bytes, 12));
  }
  if (all_zero(bytes, 0, 12)) return is_public_v4(v4_at(bytes, 12));  // compatible, ::, ::1
  if (starts_with(bytes, {0x00, 0x64, 0xff, 0x9b}) && all_zero(bytes, 4, 12)) {  // NAT64
    return is_public_v4(v4_at(bytes, 12));
  }
  if (starts_with(bytes, {0x20, 0x02})) return is_public_v4(v4_at(bytes, 2));  // 6to4
  const unsigned first = bytes[0];
  const unsigned second = bytes[1];
  // Dropping the lowest bit matches both fc and fd.
  if ((first & 0xfe) == 0xfc) return false;                    // unique-local fc00::/7
  if (first == 0xfe && (second & 0xc0) == 0x80) return false;  // link-local fe80::/10
  if (first == 0xfe && (second & 0xc0) == 0xc0) return false;  // site-local fec0::/10
  if (first == 0xff) return false;                             // multicast
  if (starts_with(bytes, {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01})) return false;  // local NAT64
  if (starts_with(bytes, {0x01, 0x00}) && all_zero(bytes, 2, 8)) return false;  // discard
  // From here on the ranges lie inside 2000::/3, so the last test would let them through; each has
  // to be named.
  if (starts_with(bytes, {0x20, 0x01, 0x0d, 0xb8})) return false;  // documentation
  // A /20 is two bytes and the upper half of the third: 3fff:fff:: matches, 3fff:1000:: does not.
  if (starts_with(bytes, {0x3f, 0xff}) && (bytes[2] & 0xf0) == 0) return false;  // documentation
  if (starts_with(bytes, {0x20, 0x01, 0x00, 0x00})) return false;  // Teredo
  if (starts_with(bytes, {0x20, 0x01, 0x00, 0x02, 0x00, 0x00})) return false;  // benchmarking
  if (starts_with(bytes, {0x20, 0x01, 0x00}) && (bytes[3] & 0xf0) == 0x10) return false;  // ORCHID
  // Outside 2000::/3 nothing is assigned for global unicast.
  return (first & 0xe0) == 0x20;
}

}  // namespace

bool is_public_address(const boost::asio::ip::address& address) {
  if (address.is_v4()) return is_public_v4(address.to_v4().to_uint());
  return is_public_v6(address.to_v6());
}

}  // namespace zemko::relay
