/*
 * Checks which header fields is_hop_by_hop ties to a single connection, and what
 * prepare_answer_head makes of a provider's answer header. Both tests run over tables; the second
 * parses real header text, has the parsed answer changed in place, and then looks at its length,
 * chunking, keep-alive and cookie fields.
 */
#include "provider_calls/answer_head.h"

#include <gtest/gtest.h>

#include <string>

namespace zemko::provider_calls {
namespace {

namespace http = boost::beast::http;

TEST(HopByHop, StandardFieldsAndThoseTheConnectionFieldNames) {
  struct Case {
    const char* name;
    const char* connection;
    bool hop_by_hop;
  };
  // Names listed in the Connection value match without regard to case or surrounding spaces, but
  // only as whole names: `x-trace-id` does not cover X-Trace.
  const Case cases[] = {
      {"Connection", "", true},
      {"Keep-Alive", "", true},
      {"Proxy-Connection", "", true},
      {"TE", "", true},
      {"Trailer", "", true},
      {"Transfer-Encoding", "", true},
      {"Upgrade", "", true},
      {"X-Trace", "close, x-trace", true},
      {"x-trace", " X-Trace ,close", true},
      {"Content-Type", "close", false},
      {"X-Trace", "x-trace-id", false},
      {"Set-Cookie", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_hop_by_hop(http::string_to_field(c.name), c.name, c.connection), c.hop_by_hop)
        << c.name << " / " << c.connection;
  }
}

TEST(PrepareAnswerHead, DropsConnectionFieldsAndFramesTheBody) {
  struct Case {
    const char* name;
    std::string head;
    unsigned version;
    AnswerChanges changes;
    // The body is framed by a length or by chunks, never both. Where both are false only the close
    // marks its end, so keep_alive must be false too.
    bool kept_length, chunked, keep_alive, cookies;
  };
  // Connection names X-Hop here, so that field has to go along with the standard ones.
  const std::string sized =
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: x-hop\r\nX-Hop: 1\r\n"
      "Set-Cookie: a=b\r\nSet-Cookie2: c=d\r\n\r\n";
  const std::string streamed =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
      "Keep-Alive: timeout=5\r\n\r\n";
  const Case cases[] = {
      {"a sized answer keeps its length", sized, 11, {}, true, false, true, true},
      {"cookies dropped on asking", sized, 11, {true, false}, true, false, true, false},
      {"a rewritten body loses its length", sized, 11, {false, true}, false, true, true, true},
      {"a rewritten body to HTTP/1.0 runs to the close",
       sized,
       10,
       {false, true},
       false,
       false,
       false,
       true},
      {"a stream goes in chunks", streamed, 11, {}, false, true, true, false},
      {"a stream to HTTP/1.0 runs to the close", streamed, 10, {}, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRequest request(http::verb::post, "/v1/chat/completions", c.version);
    // The request asks to keep the connection even for HTTP/1.0, so a false keep_alive in a row
    // comes from how the answer is framed.
    request.keep_alive(true);
    AnswerParser parser;  // the provider's header, read as the caller reads it
    boost::beast::error_code error;
    parser.put(boost::asio::buffer(c.head), error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(parser.is_header_done());
    prepare_answer_head(parser.get(), parser, request, c.changes);
    const Answer& answer = parser.get();
    EXPECT_EQ(answer.version(), c.version);
    EXPECT_EQ(answer.count(http::field::content_length) == 1, c.kept_length);
    EXPECT_EQ(answer.chunked(), c.chunked);
    EXPECT_EQ(answer.keep_alive(), c.keep_alive);
    // The sum is 2 when both cookie fields remain; the streamed header has none, so its rows
    // expect false.
    EXPECT_EQ(answer.count(http::field::set_cookie) + answer.count("Set-Cookie2") == 2, c.cookies);
    EXPECT_EQ(answer.count("X-Hop"), 0u);
    EXPECT_EQ(answer.count(http::field::keep_alive), 0u);
  }
}

}  // namespace
}  // namespace zemko::provider_calls
