#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "provider_calls/awaitable_error.h"

namespace zemko::provider_calls {

using AnswerParser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;
using Answer = boost::beast::http::response<boost::beast::http::buffer_body>;
using ToolRequest = boost::beast::http::request<boost::beast::http::string_body>;

// A model may think for minutes before its first byte, and pause as long between two.
inline constexpr auto upstream_idle_timeout = std::chrono::minutes(10);
inline constexpr std::uint32_t answer_header_limit = 64 * 1024;

inline std::string_view view(boost::beast::string_view text) { return {text.data(), text.size()}; }

bool equal_ignoring_case(std::string_view a, std::string_view b);

// Fields that describe one connection, not the message, and so are never passed on: the
// standard ones and whatever `connection` (the message's Connection field) names.
bool is_hop_by_hop(boost::beast::http::field field, std::string_view name,
                   std::string_view connection);

// What a caller changes in the provider's answer besides its connection fields.
struct AnswerChanges {
  bool drop_cookies = false;    // the provider's cookies are not the tool's
  bool body_rewritten = false;  // the body the tool gets differs, so its length is dropped
};

// The answer's header as the tool gets it: the provider's, less its connection fields (and
// what `changes` drops), framed by its length or else in chunks (up to the close for an
// HTTP/1.0 tool).
void prepare_answer_head(Answer& answer, const AnswerParser& parser, const ToolRequest& request,
                         AnswerChanges changes);

// Reads the header of the upstream's final answer into a fresh `parser`, passing over interim
// (1xx) ones: the whole request went out already, so there is nothing to wait for.
template <typename Stream>
boost::asio::awaitable<void> read_final_header(Stream& upstream, boost::beast::flat_buffer& buffer,
                                               std::optional<AnswerParser>& parser,
                                               const ToolRequest& request,
                                               boost::beast::error_code& error) {
  do {
    parser.emplace();
    parser->header_limit(answer_header_limit);
    // No bound: the answer is streamed on, never kept whole.
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (request.method() == boost::beast::http::verb::head) parser->skip(true);
    boost::beast::get_lowest_layer(upstream).expires_after(upstream_idle_timeout);
    co_await boost::beast::http::async_read_header(upstream, buffer, *parser, with(error));
    // The header is whole; the body has no room to go to yet.
    if (error == boost::beast::http::error::need_buffer) error = {};
  } while (!error && parser->get().result_int() / 100 == 1);
}

}  // namespace zemko::provider_calls
