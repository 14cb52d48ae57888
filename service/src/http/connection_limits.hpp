#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zemko::http {

// How many connections the server holds at once: in all, and from one client address, so that
// one address holding idle connections can neither use up the descriptors nor crowd out the
// others. An IPv6 client counts by its /64, since it holds all the addresses in it. Trusted
// proxies speak for many clients: they count in the total only.
class ConnectionLimits {
 public:
  ConnectionLimits(std::size_t total, std::size_t per_address, std::vector<std::string> exempt);

  // A connection's place, given back when it is destroyed.
  class Place {
   public:
    Place(Place&& other) noexcept;
    Place& operator=(Place&&) = delete;
    Place(const Place&) = delete;
    ~Place();

   private:
    friend class ConnectionLimits;
    Place(ConnectionLimits& limits, std::string key) : limits_(&limits), key_(std::move(key)) {}
    ConnectionLimits* limits_;
    std::string key_;
  };

  // A place for a connection from `address` (canonical), or nothing when a cap is reached. The
  // metrics count both.
  std::optional<Place> admit(const std::string& address);

 private:
  void release(const std::string& key);

  const std::size_t total_;
  const std::size_t per_address_;
  const std::vector<std::string> exempt_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  // Open connections by address key; exempt addresses are not counted here.
  std::unordered_map<std::string, std::size_t> by_address_;
};

// The key an address counts under: an IPv4 address itself, an IPv6 address its /64.
std::string connection_key(const std::string& address);

}  // namespace zemko::http
