/*
 * Turns the header read from the provider into the one sent to the tool. Connection-level fields
 * are found by their known names or by being listed in the Connection field, and are erased first.
 * Version, framing and keep-alive are set only after that, because those calls write Connection
 * and Transfer-Encoding fields of their own.
 */
#include "provider_calls/answer_head.h"

#include <string>
#include <vector>

namespace zemko::provider_calls {

namespace http = boost::beast::http;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return boost::beast::iequals(boost::beast::string_view(a.data(), a.size()),
                               boost::beast::string_view(b.data(), b.size()));
}

bool is_hop_by_hop(http::field field, std::string_view name, std::string_view connection) {
  switch (field) {
    case http::field::connection:
    case http::field::keep_alive:
    case http::field::proxy_connection:
    case http::field::te:
    case http::field::trailer:
    case http::field::transfer_encoding:
    case http::field::upgrade:
      return true;
    default:
      break;
  }
  // For "close, X-Trace" the tokens compared are "close" and "X-Trace", so a field named x-trace
  // matches on the second round.
  while (!connection.empty()) {
    const auto comma = connection.find(',');
    auto token = connection.substr(0, comma);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (equal_ignoring_case(token, name)) return true;
    connection.remove_prefix(comma == std::string_view::npos ? connection.size() : comma + 1);
  }
  return false;
}

namespace {

bool is_cookie(http::field field, std::string_view name) {
  return field == http::field::set_cookie || equal_ignoring_case(name, "set-cookie2");
}

}  // namespace

void prepare_answer_head(Answer& answer, const AnswerParser& parser, const ToolRequest& request,
                         AnswerChanges changes) {
  const std::string connection(answer[http::field::connection]);
  // Names are copied and erased after the loop: erasing inside it would invalidate the iterator. A
  // name that occurs twice is listed twice, and the second erase finds nothing.
  std::vector<std::string> dropped;
  for (const auto& field : answer) {
    const std::string_view name = view(field.name_string());
    if (is_hop_by_hop(field.name(), name, connection) ||
        (changes.drop_cookies && is_cookie(field.name(), name))) {
      dropped.emplace_back(name);
    }
  }
  for (const auto& name : dropped) answer.erase(name);
  if (changes.body_rewritten) answer.erase(http::field::content_length);
  answer.version(request.version());
  // The tool can find the end without chunks when a length is known, when the parser is already
  // done (a 204, say) or when it asked with HEAD.
  const bool delimited =
      !changes.body_rewritten && (parser.content_length().has_value() || parser.is_done() ||
                                  request.method() == http::verb::head);
  const bool chunked = !delimited && request.version() == 11;
  if (chunked) answer.chunked(true);
  // An HTTP/1.0 tool and an answer of unknown length leave both false, so the connection closes
  // and that close ends the body.
  answer.keep_alive(request.keep_alive() && (delimited || chunked));
}

}  // namespace zemko::provider_calls
