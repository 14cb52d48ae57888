/*
 * Counts open connections under one mutex, in total and per address key. admit checks both caps
 * and raises the counts under a single lock, then hands out a Place that carries the key;
 * destroying that Place calls release, which lowers the same counts. A Place points back at its
 * ConnectionLimits, which must therefore outlive it.
 */
#include "http/connection_limits.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <utility>

#include "metrics/figures.hpp"

namespace zemko::http {

std::string connection_key(const std::string& address) {
  boost::system::error_code error;
  const auto parsed = boost::asio::ip::make_address(address, error);
  if (error || !parsed.is_v6()) return address;
  auto bytes = parsed.to_v6().to_bytes();
  // Clearing the last 8 of 16 bytes leaves the /64 prefix, so addresses that differ only in the
  // lower half share one key.
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

ConnectionLimits::ConnectionLimits(std::size_t total, std::size_t per_address,
                                   std::vector<std::string> exempt)
    : total_(total), per_address_(per_address), exempt_(std::move(exempt)) {}

std::optional<ConnectionLimits::Place> ConnectionLimits::admit(const std::string& address) {
  const bool exempt = std::find(exempt_.begin(), exempt_.end(), address) != exempt_.end();
  // An exempt address holds its place under no key: it counts in the total only.
  std::string key = exempt ? std::string() : connection_key(address);
  const std::lock_guard lock(mutex_);
  const auto found = by_address_.find(key);
  const std::size_t held = found == by_address_.end() ? 0 : found->second;
  if (open_ >= total_ || (!exempt && held >= per_address_)) {
    ++metrics::figures().connections_refused;
    return std::nullopt;
  }
  ++open_;
  ++metrics::figures().connections_open;
  if (!exempt) ++by_address_[key];
  return Place(*this, std::move(key));
}

void ConnectionLimits::release(const std::string& key) {
  const std::lock_guard lock(mutex_);
  --open_;
  --metrics::figures().connections_open;
  if (key.empty()) return;
  const auto found = by_address_.find(key);
  // The entry exists because admit raised it under this same key; erasing it at zero keeps the map
  // from growing with every address ever seen.
  if (--found->second == 0) by_address_.erase(found);
}

// The moved-from Place is left with a null pointer, so its destructor releases nothing and the
// place is given back once.
ConnectionLimits::Place::Place(Place&& other) noexcept
    : limits_(std::exchange(other.limits_, nullptr)), key_(std::move(other.key_)) {}

ConnectionLimits::Place::~Place() {
  if (limits_) limits_->release(key_);
}

}  // namespace zemko::http
