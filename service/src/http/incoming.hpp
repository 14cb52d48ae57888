#pragma once

#include <boost/beast/http.hpp>
#include <cstdint>

#include "http/message.hpp"

namespace zemko::http {

// A request as it comes off the wire, before the handlers see it.
using WireRequest = boost::beast::http::request<boost::beast::http::string_body>;
using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// The largest request head and body the server reads; larger ones are refused.
constexpr std::uint32_t header_limit = 16 * 1024;
constexpr std::uint64_t body_limit = 1024 * 1024;

// Gives a fresh parser the limits above.
void limit_request(RequestParser& parser);

// Whether the body's length is beyond doubt: a Transfer-Encoding other than one "chunked" (the
// only coding the server reads) may be framed differently by a proxy in front, so that bytes one
// takes for a body the other takes for a request.
bool framing_is_clear(const WireRequest::header_type& header);

// Whether a failed read means that the bytes were not HTTP (a broken request line, header field
// or chunk), rather than a connection that ended or timed out: such a request is answered 400.
bool is_malformed(const boost::system::error_code& error);

// The handlers' view of a parsed request: decoded target, the headers they read, and the body
// (moved out of `request`). A HEAD request is seen as the GET it asks the head of.
Request to_request(WireRequest& request);

}  // namespace zemko::http
