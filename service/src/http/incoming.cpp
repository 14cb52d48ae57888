/*
 * Sits between Beast and the handlers. A client session sets the parser's limits before reading,
 * checks the head's framing before it reads the body, sorts read errors with is_malformed, and has
 * to_request convert a complete request that the handlers will answer.
 */
#include "http/incoming.hpp"

#include <algorithm>
#include <array>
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
  // The whole value is compared, ignoring case: "Chunked" passes, while "gzip, chunked" or a
  // second field does not.
  return std::next(first) == last && boost::beast::iequals(first->value(), "chunked");
}

bool is_malformed(const boost::system::error_code& failure) {
  using boost::beast::http::error;
  // bad_content_length and bad_transfer_encoding are left out because the server tests for them
  // first and answers them under another route name.
  static constexpr std::array malformed = {
      error::bad_line_ending, error::bad_method,          error::bad_target,
      error::bad_version,     error::bad_field,           error::bad_value,
      error::bad_chunk,       error::bad_chunk_extension, error::bad_obs_fold};
  return std::any_of(malformed.begin(), malformed.end(),
                     [&failure](error code) { return failure == code; });
}

Request to_request(WireRequest& request) {
  namespace bhttp = boost::beast::http;
  Request mine;
  // HEAD is answered as GET is; the server sends the answer's head alone.
  mine.method =
      request.method() == bhttp::verb::head ? "GET" : std::string(request.method_string());
  const auto target = request.target();
  parse_target(std::string_view(target.data(), target.size()), mine);
  // Only the body is moved out: the server still reads the method, version and keep-alive from
  // `request` to build the answer.
  mine.body = std::move(request.body());
  mine.authorization = std::string(request[bhttp::field::authorization]);
  mine.origin = std::string(request[bhttp::field::origin]);
  mine.idempotency_key = std::string(request["Idempotency-Key"]);
  mine.accept_encoding = std::string(request[bhttp::field::accept_encoding]);
  return mine;
}

}  // namespace zemko::http
