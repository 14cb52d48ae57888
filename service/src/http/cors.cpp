#include "http/cors.hpp"

#include <algorithm>

namespace zemko::http {

bool Cors::allows(const std::string& origin) const {
  return !origin.empty() && std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

Response Cors::preflight(const std::string& origin) const {
  Response response;
  response.status = 204;
  response.content_type.clear();
  if (allows(origin)) {
    response.headers = {{"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE"},
                        {"Access-Control-Allow-Headers", "Authorization, Content-Type, Idempotency-Key"},
                        {"Access-Control-Max-Age", "600"}};
  }
  decorate(origin, response);
  return response;
}

void Cors::decorate(const std::string& origin, Response& response) const {
  add_vary(response, "Origin");
  if (!allows(origin)) return;
  response.headers.emplace_back("Access-Control-Allow-Origin", origin);
  // A page of another origin reads only these beyond the safelisted fields: when to retry after
  // 429 and the id that finds its request in the access log.
  response.headers.emplace_back("Access-Control-Expose-Headers", "Retry-After, X-Request-Id");
}

}  // namespace zemko::http
