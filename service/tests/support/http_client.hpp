#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zemko::test {

struct Reply {
  unsigned status = 0;
  std::string body;
  nlohmann::json json;  // null when the body is not JSON
  std::map<std::string, std::string> headers;

  std::string error() const { return json.is_object() ? json.value("error", "") : ""; }
  std::string header(const std::string& name) const;
};

// A small HTTP/1.1 client on loopback; one connection per request.
class HttpClient {
 public:
  explicit HttpClient(unsigned short port) : port_(port) {}

  Reply get(const std::string& target, const std::string& token = "") const;
  Reply send(const std::string& method, const std::string& target,
             const std::optional<nlohmann::json>& body, const std::string& token = "") const;
  // A request with a body taken as is and extra headers.
  Reply raw(const std::string& method, const std::string& target, const std::string& body,
            const std::map<std::string, std::string>& headers = {}) const;

 private:
  unsigned short port_;
};

}  // namespace zemko::test
