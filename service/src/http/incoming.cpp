#include "http/incoming.hpp"

#include <iterator>

namespace zemko::http {

void limit_request(RequestParser& parser) {
  parser.header_limit(header_limit);
  parser.body_limit(body_limit);
}

bool framing_is_clear(const WireRequest::header_type& header) {
  namespace bhttp = boost::beast::http;
  const auto [first, last] = header.equal_range(bhttp::field::transfer_encoding);
  if (first == last) return true;
  return std::next(first) == last && boost::beast::iequals(first->value(), "chunked");
}

Request to_request(WireRequest& request) {
  namespace bhttp = boost::beast::http;
  Request mine;
  mine.method = std::string(request.method_string());
  const auto target = request.target();
  parse_target(std::string_view(target.data(), target.size()), mine);
  mine.body = std::move(request.body());
  mine.authorization = std::string(request[bhttp::field::authorization]);
  mine.origin = std::string(request[bhttp::field::origin]);
  mine.idempotency_key = std::string(request["Idempotency-Key"]);
  mine.accept_encoding = std::string(request[bhttp::field::accept_encoding]);
  return mine;
}

}  // namespace zemko::http
