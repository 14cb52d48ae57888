// The metering proxy of the real zemko-gateway against a fake provider on loopback.
#include <zlib.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdlib>

#include "fake_upstream.h"
#include "gateway_process.h"
#include "usage_spool/signed_in_user.h"
#include "usage_spool/spool.h"

namespace {

using namespace gateway_test;
using zemko::usage_spool::Spool;
using zemko::usage_spool::Usage;
using zemko::usage_spool::UsageRecord;

// Frames data as one HTTP chunk: its length in hex, then the bytes, each closed by a line break.
// 26 bytes go out after the line "1a". Empty data would give "0" and a blank line, which ends the
// whole body, so callers pass only text that has content.
std::string chunk(const std::string& data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return std::string(size) + "\r\n" + data + "\r\n";
}

// Packs text into one gzip member. No time goes into the header, so two calls with the same text
// give the same bytes; the pass-through case relies on this when it compares the body with a
// second compression.
std::string gzip(std::string_view text) {
  z_stream stream{};
  // 31 is the largest window, 15, plus 16, which asks zlib for the gzip wrapper instead of its
  // own.
  deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // The bound is the most the output can need, so a single deflate call with Z_FINISH completes
  // the stream.
  std::string out(deflateBound(&stream, text.size()), '\0');
  // zlib takes a pointer to non-const input but does not write through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Cuts the buffer from the upper bound to the bytes really produced.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The prompt count includes the cached tokens, so the record splits 120 into 100 cached and 20
// others. The 25 reasoning tokens are likewise reported beside the 40 completion tokens they
// belong to.
const std::string kChatJson =
    R"({"id":"c1","model":"gpt-4o","choices":[{"message":{"content":"hi"}}],)"
    R"("usage":{"prompt_tokens":120,"completion_tokens":40,)"
    R"("prompt_tokens_details":{"cached_tokens":100},)"
    R"("completion_tokens_details":{"reasoning_tokens":25}}})";
// A successful answer that has no usage, for the calls that must leave no record.
const std::string kBareJson = R"({"model":"gpt-4o"})";
const std::string kErrorJson = R"({"type":"error","error":{"type":"overloaded_error"}})";
// Usage is null until the last event, which has no choices, and the closing [DONE] shares that
// event's piece. A reader that stopped at the first usage field would find nothing.
const std::vector<std::string> kChatEvents = {
    "data: "
    "{\"model\":\"gpt-4o\",\"choices\":[{\"delta\":{\"content\":\"He\"}}],\"usage\":null}\n\n",
    "data: "
    "{\"model\":\"gpt-4o\",\"choices\":[{\"delta\":{\"content\":\"llo\"}}],\"usage\":null}\n\n",
    "data: {\"model\":\"gpt-4o\",\"choices\":[],\"usage\":{\"prompt_tokens\":9,"
    "\"completion_tokens\":2}}\n\ndata: [DONE]\n\n"};
// Usage is spread over two events: the start gives 30 input, 7 cached and a first output count of
// 1, and the later delta gives 12 output. The expected record holds 12, so the later count
// replaces the earlier one and is not added to it.
const std::vector<std::string> kMessageEvents = {
    "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"model\":\"claude-x\","
    "\"usage\":{\"input_tokens\":30,\"cache_read_input_tokens\":7,\"output_tokens\":1}}}\n\n",
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\"}\n\n",
    "event: message_delta\ndata: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":12}}\n\n"
    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"};

// 1e30 fits no 64-bit integer and -3 is below zero, so neither can become a token count.
const std::string kInvalidCountsJson =
    R"({"type":"message","model":"claude-x","content":[],"usage":{"input_tokens":1e30,)"
    R"("cache_creation_input_tokens":0,"output_tokens":-3}})";
// A responses stream whose last event carries a generated image of about 2 MB.
const std::vector<std::string> kImageEvents = {
    "event: response.created\ndata: {\"type\":\"response.created\",\"response\":{\"model\":"
    "\"gpt-5\",\"usage\":null}}\n\n",
    "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"model\":"
    "\"gpt-5\",\"output\":[{\"type\":\"image_generation_call\",\"result\":\"" +
        std::string(2 * 1024 * 1024, 'A') +
        "\"}],\"usage\":{\"input_tokens\":30,\"output_tokens\":1600}}}\n\n"};

// The message stream with long text deltas between its start and its end.
std::vector<std::string> long_message_events() {
  // 40 deltas of 16 KB make 640 KB between the same start and end events, so the usage equals that
  // of the short stream. The bulk gives the gateway much to send to a tool that has already gone.
  std::vector<std::string> events = {kMessageEvents[0]};
  for (int i = 0; i < 40; ++i)
    events.push_back(
        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\","
        "\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
        std::string(16 * 1024, 'z') + "\"}}\n\n");
  events.push_back(kMessageEvents[2]);
  return events;
}

// Puts each event into a piece of its own, so the fake upstream writes them separately. The end
// marker is added to the last piece, so the list has to hold at least one event.
std::vector<std::string> chunked(const std::vector<std::string>& events) {
  std::vector<std::string> pieces;
  for (const auto& event : events) pieces.push_back(chunk(event));
  pieces.back() += "0\r\n\r\n";
  return pieces;
}

// The body as a tool sees it once the chunk framing is removed.
std::string joined(const std::vector<std::string>& pieces) {
  std::string text;
  for (const auto& piece : pieces) text += piece;
  return text;
}

// Builds the answers by the name that a request gives in its X-Fake-Answer field. The gateway
// forwards that field, so a test picks the upstream's behaviour from the tool's side.
std::map<std::string, CannedAnswer> canned_answers() {
  // Stops before the blank line, because each case adds its own length or encoding fields and the
  // fake upstream writes the blank line itself.
  const std::string json_head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
      "X-Request-Id: req-7\r\nSet-Cookie: a=b\r\n";
  const std::string sse_head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
      "Cache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n";
  // The length field below must count these compressed bytes, not the text they came from.
  const std::string compressed = gzip(kChatJson);
  const std::string plain_length = "Content-Length: " + std::to_string(kChatJson.size()) + "\r\n";
  // Where the braces go on after the pieces, the first flag holds back all but the first piece
  // until release(), and the second ends the connection after the answer. The gzip body is cut
  // after 10 bytes, the size of a bare gzip header, so the first piece has no content to decode.
  // "until-close" gives no length, so just the end of the connection marks the end of its body.
  return {
      {"interim-then-plain",
       {"HTTP/1.1 100 Continue\r\n\r\n" + json_head + plain_length, {kChatJson}}},
      {"large-header",
       {json_head + "X-Large: " + std::string(9 * 1024, 'h') + "\r\n" + plain_length, {kChatJson}}},
      {"long-stream", {sse_head, chunked(long_message_events()), true}},
      {"image-stream", {sse_head, chunked(kImageEvents)}},
      {"message-invalid-counts",
       {json_head + "Content-Length: " + std::to_string(kInvalidCountsJson.size()) + "\r\n",
        {kInvalidCountsJson}}},
      {"plain",
       {json_head + "Content-Length: " + std::to_string(kChatJson.size()) + "\r\n", {kChatJson}}},
      {"plain-without-usage",
       {json_head + "Content-Length: " + std::to_string(kBareJson.size()) + "\r\n", {kBareJson}}},
      {"gzip",
       {json_head + "Content-Encoding: gzip\r\nContent-Length: " +
            std::to_string(compressed.size()) + "\r\n",
        {compressed.substr(0, 10), compressed.substr(10)}}},
      {"chat-stream", {sse_head, chunked(kChatEvents)}},
      {"chat-stream-without-usage", {sse_head, chunked({kChatEvents[0], "data: [DONE]\n\n"})}},
      {"message-stream", {sse_head, chunked(kMessageEvents)}},
      {"slow-stream", {sse_head, chunked(kMessageEvents), true}},
      {"until-close",
       {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", {kChatJson}, false, true}},
      {"plain-saying-close",
       {json_head + "Connection: close\r\nContent-Length: " + std::to_string(kChatJson.size()) +
            "\r\n",
        {kChatJson},
        false,
        true}},
      // A server whose idle timeout ends the connection right after the answer, unannounced.
      {"plain-then-closed",
       {json_head + "Content-Length: " + std::to_string(kChatJson.size()) + "\r\n",
        {kChatJson},
        false,
        true}},
      {"error",
       {"HTTP/1.1 529 Overloaded\r\nContent-Type: application/json\r\nRetry-After: 3\r\n"
        "Content-Length: " +
            std::to_string(kErrorJson.size()) + "\r\n",
        {kErrorJson}}},
  };
}

// Runs the real gateway as a child process between a client and a fake upstream that both live in
// the test. Results are checked in three places: the answer the tool gets, the requests the
// upstream kept, and the spool and log files under root_.
class ProxyProcess : public GatewayProcess {
 protected:
  // Signs alice in before any gateway starts, so a test that says nothing about users still gets
  // its usage recorded.
  void SetUp() override {
    GatewayProcess::SetUp();
    sign_in("alice");
  }

  // Says who is signed in to the desktop client, as the host does.
  void sign_in(const std::optional<std::string>& user) {
    // No value means that nobody is signed in.
    zemko::usage_spool::write_signed_in_user(root_ / "data", user);
  }

  // Starts a gateway that points at the fake upstream and returns once it has announced its
  // address. It can be called again after sigkill_gateway to start a new process on the same data
  // folder.
  void start_gateway() {
    auto env = base_env();
    env.push_back("VOSTEK_PORTABLE=1");
    env.push_back(std::string("VOSTEK_API_KEY=") + kKey);
    // This upstream has a path of its own and the other has none, so both ways of joining are
    // seen: /openai/v1/responses becomes /v1base/v1/responses, while /anthropic/v1/messages
    // becomes /v1/messages.
    env.push_back("ZEMKO_GATEWAY_OPENAI_UPSTREAM=" + upstream_.base() + "/v1base");
    env.push_back("ZEMKO_GATEWAY_ANTHROPIC_UPSTREAM=" + upstream_.base());
    spawn(kArgs, env);
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      // The last argument turns parse exceptions off: while the file is absent or half written,
      // the result is simply not an object and the loop tries again.
      auto json = nlohmann::json::parse(read_text(root_ / "data" / "gateway.json"), nullptr, false);
      // After a restart the file of the killed process can still be there, so an address counts
      // only when the process id beside it is that of the new child.
      if (json.is_object() && json["pid"] == pid_) {
        addr_ = json["addr"];
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // FAIL leaves just this function; the calling test goes on with whatever addr_ holds.
    FAIL() << "the gateway did not get ready";
  }

  void sigkill_gateway() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // The child has been reaped, so the system may give its number to another process; it must not
    // be kept as ours.
    pid_ = -1;
  }

  beast::tcp_stream connect() {
    asio::ip::tcp::resolver resolver(io_);
    auto colon = addr_.rfind(':');
    beast::tcp_stream stream(io_);
    stream.expires_after(kPatience);
    stream.connect(resolver.resolve(addr_.substr(0, colon), addr_.substr(colon + 1)));
    return stream;
  }

  // A usual tool's call: it carries the tool's own provider credential and no gateway key. Tests
  // alter single fields of it, so what they see comes from that one change.
  http::request<http::string_body> request(const std::string& target, const std::string& answer) {
    http::request<http::string_body> request(http::verb::post, target, 11);
    request.set(http::field::host, addr_);
    request.set(http::field::authorization, "Bearer sk-tool-secret");
    request.set(http::field::content_type, "application/json");
    request.set("X-Fake-Answer", answer);
    request.body() = R"({"model":"gpt-4o","stream":true})";
    // Sets Content-Length for this body; a test that swaps the body has to call it again.
    request.prepare_payload();
    return request;
  }

  // Makes one call on a connection of its own and returns when the whole answer has been read. The
  // tool's connection therefore never explains a reused upstream connection.
  http::response<http::string_body> call(const std::string& target, const std::string& answer) {
    auto stream = connect();
    http::write(stream, request(target, answer));
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response;
  }

  // Reads the files anew on each call, as the host would, and leaves the records there, so a test
  // can call it repeatedly.
  std::vector<UsageRecord> records() { return Spool(root_ / "data").read().records; }

  // Used for blocking calls only, so nothing has to run it.
  asio::io_context io_;
  // Listens as soon as the fixture is built, so its port is known before a gateway's environment
  // is put together.
  FakeUpstream upstream_{canned_answers()};
  std::string addr_;
};

// One exchange seen from both ends: what the tool asks and gets back, and which path the upstream
// must see.
struct PassThroughCase {
  std::string name;
  std::string target;
  std::string expected_upstream_target;
  std::string answer;
  // A plain number, because 529 has no name among Beast's status values.
  unsigned status;
  std::string body;
  // No value means that the call must leave no record.
  std::optional<Usage> usage;
};

std::vector<PassThroughCase> pass_through_cases() {
  // The numbers in Usage can be traced to the bodies: 100, 0, 20, 40, 25 is kChatJson with 120
  // prompt tokens less the 100 cached ones. The compressed case expects the gzip bytes as the body
  // but the same usage, so the gateway has to decode a copy and pass the original on.
  return {
      {"PlainWithUsage", "/openai/v1/chat/completions", "/v1base/v1/chat/completions", "plain", 200,
       kChatJson, Usage{"gpt-4o", 100, 0, 20, 40, 25}},
      {"PlainWithoutUsage", "/openai/v1/responses", "/v1base/v1/responses", "plain-without-usage",
       200, kBareJson, std::nullopt},
      {"CompressedStaysCompressed", "/openai/v1/chat/completions?x=1",
       "/v1base/v1/chat/completions?x=1", "gzip", 200, gzip(kChatJson),
       Usage{"gpt-4o", 100, 0, 20, 40, 25}},
      {"ChatStream", "/openai/v1/chat/completions", "/v1base/v1/chat/completions", "chat-stream",
       200, joined(kChatEvents), Usage{"gpt-4o", 0, 0, 9, 2, 0}},
      {"ChatStreamWithoutUsage", "/openai/v1/chat/completions", "/v1base/v1/chat/completions",
       "chat-stream-without-usage", 200, kChatEvents[0] + "data: [DONE]\n\n", std::nullopt},
      {"MessageStream", "/anthropic/v1/messages", "/v1/messages", "message-stream", 200,
       joined(kMessageEvents), Usage{"claude-x", 7, 0, 30, 12, 0}},
      {"AnswerEndedByClose", "/openai/v1/chat/completions", "/v1base/v1/chat/completions",
       "until-close", 200, kChatJson, Usage{"gpt-4o", 100, 0, 20, 40, 25}},
      {"UpstreamError", "/anthropic/v1/messages", "/v1/messages", "error", 529, kErrorJson,
       std::nullopt},
      {"InterimAnswerPassedOver", "/openai/v1/chat/completions", "/v1base/v1/chat/completions",
       "interim-then-plain", 200, kChatJson, Usage{"gpt-4o", 100, 0, 20, 40, 25}},
      {"StreamEventWithAnImage", "/openai/v1/responses", "/v1base/v1/responses", "image-stream",
       200, joined(kImageEvents), Usage{"gpt-5", 0, 0, 30, 1600, 0}},
  };
}

class ProxyPassThrough : public ProxyProcess,
                         public ::testing::WithParamInterface<PassThroughCase> {};

// The tool gets the upstream's status, fields and body bytes unchanged, the upstream gets the
// tool's request with its credentials, and the spool holds exactly the usage the answer reported.
TEST_P(ProxyPassThrough, AnswersPassUnchangedAndUsageIsSpooled) {
  const auto& c = GetParam();
  start_gateway();
  auto response = call(c.target, c.answer);
  EXPECT_EQ(response.result_int(), c.status);
  EXPECT_EQ(response.body(), c.body);
  // Matches "plain" and "plain-without-usage", whose shared head sets both of these fields.
  if (c.answer.starts_with("plain")) {
    EXPECT_EQ(response["X-Request-Id"], "req-7");
    EXPECT_EQ(response["Set-Cookie"], "a=b");
  }
  if (c.answer == "gzip") {
    EXPECT_EQ(response[http::field::content_encoding], "gzip");
  }
  if (c.answer == "error") {
    EXPECT_EQ(response[http::field::retry_after], "3");
  }

  auto requests = upstream_.requests();
  // Exactly one request: the gateway must neither repeat the call nor drop it. The assertion also
  // guards the index below.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target(), c.expected_upstream_target);
  EXPECT_EQ(requests[0][http::field::authorization], "Bearer sk-tool-secret");
  EXPECT_EQ(requests[0][http::field::host], upstream_.base().substr(7));
  EXPECT_EQ(requests[0].body(), R"({"model":"gpt-4o","stream":true})");

  // Read straight after the answer, with no waiting, so the record has to be on disk before the
  // tool sees the answer's end.
  auto spooled = records();
  ASSERT_EQ(spooled.size(), c.usage ? 1u : 0u);
  if (c.usage) {
    EXPECT_EQ(spooled[0].usage, *c.usage);
    EXPECT_EQ(spooled[0].user, "alice");
    EXPECT_EQ(spooled[0].id.size(), 32u);
    // The record is stamped with the time of the call; a minute of slack allows for a slow
    // machine.
    EXPECT_NEAR(static_cast<double>(spooled[0].occurred_at),
                static_cast<double>(std::time(nullptr)), 60);
  }
  // The tool's credential passes through the gateway and must not end up in its log.
  EXPECT_EQ(read_text(root_ / "stderr.txt").find("sk-tool-secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Answers, ProxyPassThrough, ::testing::ValuesIn(pass_through_cases()),
                         [](const auto& info) { return info.param.name; });

struct ReuseCase {
  std::string name;
  std::string first_answer;
  std::size_t upstream_connections;  // for the first call and a plain one after it
};

class ProxyUpstreamReuse : public ProxyProcess, public ::testing::WithParamInterface<ReuseCase> {};

// A call after a whole answer goes out on the same upstream connection, with no new connect;
// a connection the upstream closes, or says it will, is never used again.
TEST_P(ProxyUpstreamReuse, AConnectionIsReusedOnlyWhileTheUpstreamKeepsIt) {
  const auto& c = GetParam();
  start_gateway();
  auto first = call("/openai/v1/chat/completions", c.first_answer);
  ASSERT_EQ(first.result(), http::status::ok);
  // Where a second connection is expected, the first must be fully closed before the next call.
  // Without this wait the second call could race the close, and the test would pass or fail by
  // timing.
  if (c.upstream_connections > 1) {
    ASSERT_TRUE(upstream_.wait_until_all_closed());
  }
  auto second = call("/openai/v1/chat/completions", "plain");
  EXPECT_EQ(second.result(), http::status::ok);
  EXPECT_EQ(second.body(), kChatJson);
  // A count of 1 means that both calls shared one upstream connection; 2 means that the second
  // call had to open another.
  EXPECT_EQ(upstream_.connections(), c.upstream_connections);
  // Both calls are recorded, whichever connection carried them.
  EXPECT_EQ(records().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProxyUpstreamReuse,
    ::testing::Values(ReuseCase{"KeptAfterAWholeAnswer", "plain", 1},
                      ReuseCase{"KeptAfterAStream", "chat-stream", 1},
                      ReuseCase{"DroppedWhenTheAnswerSaysClose", "plain-saying-close", 2},
                      ReuseCase{"DroppedWhenTheAnswerEndsByClosing", "until-close", 2},
                      ReuseCase{"NotReusedOnceTheUpstreamClosedIt", "plain-then-closed", 2}),
    [](const auto& info) { return info.param.name; });

// A stream reaches the tool event by event: the first piece arrives while the upstream still
// holds back the rest.
TEST_F(ProxyProcess, AStreamArrivesPieceByPiece) {
  start_gateway();
  auto stream = connect();
  // This answer is gated: the fake upstream writes the first event and then waits for release().
  http::write(stream, request("/anthropic/v1/messages", "slow-stream"));
  beast::flat_buffer buffer;
  // A parser is used in place of call(), since call() returns only with a complete answer and the
  // upstream is still holding this one back.
  http::response_parser<http::string_body> parser;
  http::read_header(stream, buffer, parser);
  EXPECT_EQ(parser.get()[http::field::content_type], "text/event-stream");
  // Each read takes what has arrived. If the gateway kept the answer until it was complete, this
  // loop would not get past the first event.
  while (parser.get().body().size() < kMessageEvents[0].size())
    http::read_some(stream, buffer, parser);
  EXPECT_EQ(parser.get().body(), kMessageEvents[0]);
  // The usage is not final yet: the output count so far is 1, so a record at this point would be
  // wrong.
  EXPECT_TRUE(records().empty());
  // Has to come before the next read, which waits for the end of the stream.
  upstream_.release();
  http::read(stream, buffer, parser);
  EXPECT_EQ(parser.get().body(), joined(kMessageEvents));
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].usage, (Usage{"claude-x", 7, 0, 30, 12, 0}));
}

// A tool that waits to be asked for its body is asked by the gateway, which passes `Expect` no
// further.
TEST_F(ProxyProcess, ExpectContinueIsAnsweredByTheGateway) {
  start_gateway();
  auto stream = connect();
  auto waiting = request("/openai/v1/chat/completions", "plain");
  waiting.set(http::field::expect, "100-continue");
  // The serializer remembers how far it got, so the header can go out now and the same object
  // sends just the body later.
  http::request_serializer<http::string_body> serializer(waiting);
  http::write_header(stream, serializer);
  beast::flat_buffer buffer;
  // An interim answer has no body. The buffer is shared with the final read, because bytes of the
  // next answer may already have arrived in it.
  http::response_parser<http::empty_body> interim;
  http::read_header(stream, buffer, interim);
  EXPECT_EQ(interim.get().result(), http::status::continue_);
  // Goes on after the header, once the gateway has asked for the body.
  http::write(stream, serializer);
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  EXPECT_EQ(response.result(), http::status::ok);
  EXPECT_EQ(response.body(), kChatJson);
  auto requests = upstream_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The gateway already has the body when it forwards the call, so the upstream has nothing to be
  // asked.
  EXPECT_EQ(requests[0].count(http::field::expect), 0u);
  EXPECT_EQ(requests[0].body(), waiting.body());
  EXPECT_EQ(records().size(), 1u);
}

// Header blocks as large as providers and company tokens make pass both ways; a block past the
// gateway's bound is answered, not dropped.
TEST_F(ProxyProcess, LargeHeaderBlocksPassAndLargerOnesAreAnswered) {
  start_gateway();
  // At 9 KB this one field is larger than the 8 KB that Beast allows for a whole header block by
  // default, so the gateway needs a raised limit to accept it.
  const std::string token = "Bearer " + std::string(9 * 1024, 't');
  {
    auto stream = connect();
    auto large = request("/openai/v1/chat/completions", "large-header");
    large.set(http::field::authorization, token);
    http::write(stream, large);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The answer has a 9 KB field too, so the test's own parser needs more than the default limit.
    parser.header_limit(1024 * 1024);
    http::read(stream, buffer, parser);
    EXPECT_EQ(parser.get().result(), http::status::ok);
    EXPECT_EQ(parser.get()["X-Large"].size(), 9u * 1024);
    EXPECT_EQ(parser.get().body(), kChatJson);
  }
  auto requests = upstream_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The long credential must arrive whole, not cut short.
  EXPECT_EQ(requests[0][http::field::authorization], token);
  EXPECT_EQ(records().size(), 1u);

  auto stream = connect();
  auto larger = request("/openai/v1/chat/completions", "plain");
  // Together with the field below this makes 80 KB of header, which the gateway must refuse.
  larger.set(http::field::authorization, "Bearer " + std::string(40 * 1024, 't'));
  larger.set("X-Company-Context", std::string(40 * 1024, 'c'));
  http::write(stream, larger);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  EXPECT_EQ(response.result(), http::status::request_header_fields_too_large);
  EXPECT_EQ(nlohmann::json::parse(response.body()),
            (nlohmann::json{{"error", "header_too_large"}}));
  // Still the one request from the first half: the refused call did not reach the upstream.
  EXPECT_EQ(upstream_.requests().size(), 1u);
}

// A tool that sends its whole body before it reads (as the SDKs do) gets the 413 rather than a
// reset, after which it would send the body again.
TEST_F(ProxyProcess, ABodyPastTheBoundIsAnsweredEvenWhileItIsSent) {
  start_gateway();
  auto stream = connect();
  auto huge = request("/openai/v1/chat/completions", "plain");
  // At 40 MB this is past the gateway's bound but below the 64 MB that the fake upstream reads, so
  // a refusal can only come from the gateway.
  huge.body() = std::string(40 * 1024 * 1024, 'x');
  // Needed again, because request() set the length for its own small body.
  huge.prepare_payload();
  // Returns when the whole body is written, and nothing reads the answer until then. The gateway
  // has to go on taking in the body, or this write would fail before the 413 could be read.
  http::write(stream, huge);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  EXPECT_EQ(response.result(), http::status::payload_too_large);
  EXPECT_EQ(nlohmann::json::parse(response.body()), (nlohmann::json{{"error", "too_large"}}));
  EXPECT_TRUE(upstream_.requests().empty());
}

// What a web page can send is refused before it reaches the upstream: the keyless routes are for
// tools outside a browser.
TEST_F(ProxyProcess, ARequestAPageCouldMakeIsRefused) {
  start_gateway();
  // Each case changes one field of an otherwise accepted call. The last one matters because a page
  // may send text/plain to another origin without a preflight, so the content type alone has to
  // give it away.
  const std::pair<std::string, std::string> page_fields[] = {
      {"Origin", "http://192.168.1.20:8080"},
      {"Sec-Fetch-Site", "cross-site"},
      {"Content-Type", "text/plain;charset=UTF-8"},
  };
  for (const auto& [name, value] : page_fields) {
    auto stream = connect();
    auto from_page = request("/openai/v1/chat/completions", "plain");
    // Replaces a field that is already there, so the third case has one content type and not two.
    from_page.set(name, value);
    http::write(stream, from_page);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    EXPECT_EQ(response.result(), http::status::forbidden) << name;
    EXPECT_EQ(nlohmann::json::parse(response.body()),
              (nlohmann::json{{"error", "browser_request"}}))
        << name;
  }
  // Checked after the loop, so it covers the three cases together.
  EXPECT_TRUE(upstream_.requests().empty());
  EXPECT_TRUE(records().empty());
}

TEST_F(ProxyProcess, AHostNameInAnyCaseIsLoopback) {
  start_gateway();
  auto stream = connect();
  auto upper = request("/openai/v1/chat/completions", "plain");
  // Host names do not depend on case, so LOCALHOST with the gateway's port has to pass the check
  // on the host.
  upper.set(http::field::host, "LOCALHOST:" + addr_.substr(addr_.rfind(':') + 1));
  http::write(stream, upper);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  EXPECT_EQ(response.result(), http::status::ok);
  EXPECT_EQ(records().size(), 1u);
}

// The provider bills a call whose tool left before the end: the rest of the answer is still
// read for the usage it ends with.
TEST_F(ProxyProcess, UsageIsReadToTheEndAfterTheToolLeft) {
  // The tool reads the first event, resets its connection, and only then lets the upstream send
  // the rest.
  start_gateway();
  {
    auto stream = connect();
    http::write(stream, request("/anthropic/v1/messages", "long-stream"));
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    http::read_header(stream, buffer, parser);
    // Waits for the first event, so the call is known to be under way when the tool leaves.
    while (parser.get().body().size() < kMessageEvents[0].size())
      http::read_some(stream, buffer, parser);
    // Gone with a reset, so the gateway's next write to it fails.
    stream.socket().set_option(asio::socket_base::linger(true, 0));
    stream.socket().close();
  }
  // Comes after the reset, so the remaining 640 KB meets a connection that is already gone.
  upstream_.release();
  // The tool is no longer there to see the answer end, so the spool itself has to be polled until
  // the record appears.
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (records().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto spooled = records();
  ASSERT_EQ(spooled.size(), 1u);
  // The output count of 12 stands in the last part of the stream, so it proves that the answer was
  // read to its end.
  EXPECT_EQ(spooled[0].usage, (Usage{"claude-x", 7, 0, 30, 12, 0}));
}

// A successful call that leaves no record says why in the log, once; invalid counts make no
// record in either format.
TEST_F(ProxyProcess, ACallWhoseUsageCannotBeReadIsLoggedOnce) {
  start_gateway();
  // The answer passes through unchanged, although its counts cannot be used: metering must not
  // alter what the tool gets.
  auto invalid = call("/anthropic/v1/messages", "message-invalid-counts");
  EXPECT_EQ(invalid.result(), http::status::ok);
  EXPECT_EQ(invalid.body(), kInvalidCountsJson);
  EXPECT_EQ(call("/openai/v1/responses", "plain-without-usage").result(), http::status::ok);
  EXPECT_TRUE(records().empty());
  const std::string errors = read_text(root_ / "stderr.txt");
  // Counts a text in the log. The texts searched for end with a line break, so the reason must be
  // the last thing on its line.
  auto occurrences = [&](const std::string& line) {
    std::size_t count = 0;
    for (auto at = errors.find(line); at != std::string::npos; at = errors.find(line, at + 1))
      ++count;
    return count;
  };
  EXPECT_EQ(occurrences("usage not read from 127.0.0.1 /v1/messages: its usage counts are "
                        "invalid\n"),
            1u)
      << errors;
  // The log names the path as the upstream saw it, with its base path, and not the route that the
  // tool called.
  EXPECT_EQ(occurrences("usage not read from 127.0.0.1 /v1base/v1/responses: the answer "
                        "reported none\n"),
            1u)
      << errors;
}

// Each record belongs to whoever is signed in when the call is made; while nobody is, the usage
// is not kept at all.
TEST_F(ProxyProcess, UsageBelongsToTheUserSignedInAtTheCall) {
  // Undoes the sign-in of the set-up before the gateway starts, so it begins with nobody signed
  // in.
  sign_in(std::nullopt);
  start_gateway();
  const std::string users[] = {"", "bob", "carol@team.io", ""};
  for (const auto& user : users) {
    // The user changes while the gateway runs, so it has to look again for each call and cannot
    // keep the answer from its start. An empty name stands for nobody.
    sign_in(user.empty() ? std::nullopt : std::optional(user));
    ASSERT_EQ(call("/openai/v1/chat/completions", "plain").result(), http::status::ok);
  }
  auto spooled = records();
  // Four calls, two of them with a user: the two without leave no record and are not credited to
  // whoever came before or after.
  ASSERT_EQ(spooled.size(), 2u);
  EXPECT_EQ(spooled[0].user, "bob");
  EXPECT_EQ(spooled[1].user, "carol@team.io");
  const std::string errors = read_text(root_ / "stderr.txt");
  const std::string line = "usage not kept: nobody is signed in";
  // Searches twice, the second time from just past the first match, because each of the two calls
  // without a user is to be logged.
  const auto first = errors.find(line);
  ASSERT_NE(first, std::string::npos) << errors;
  EXPECT_NE(errors.find(line, first + 1), std::string::npos) << errors;
}

// A proxy route works without the gateway key, while the gateway's own paths on the same port
// still demand it.
TEST_F(ProxyProcess, ProxyRoutesNeedNoKeyWhileTheGatewaysOwnStillDo) {
  start_gateway();
  EXPECT_EQ(call("/openai/v1/chat/completions", "plain").result(), http::status::ok);
  EXPECT_EQ(get(addr_, "/status", ""), http::status::unauthorized);
  // The path starts like a proxy route but is none: matching takes the whole segment, so this is
  // an unknown path of the gateway itself.
  EXPECT_EQ(get(addr_, "/openai-status", std::string("Bearer ") + kKey), http::status::not_found);
  EXPECT_EQ(get(addr_, "/status", std::string("Bearer ") + kKey), http::status::ok);
}

// A page of another site whose name resolves to 127.0.0.1 sends its own name as Host: refused
// before anything reaches the upstream or the spool.
TEST_F(ProxyProcess, AnotherHostNameIsRefusedBeforeTheUpstream) {
  start_gateway();
  auto stream = connect();
  auto rebound = request("/openai/v1/chat/completions", "plain");
  // Keeps the right port, so the name alone can be the reason for the refusal.
  rebound.set(http::field::host, "rebound.example:" + addr_.substr(addr_.rfind(':') + 1));
  http::write(stream, rebound);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  EXPECT_EQ(response.result(), http::status::forbidden);
  EXPECT_EQ(nlohmann::json::parse(response.body()),
            (nlohmann::json{{"error", "host_not_loopback"}}));
  EXPECT_TRUE(upstream_.requests().empty());
  EXPECT_TRUE(records().empty());
}

TEST_F(ProxyProcess, AnUnreachableUpstreamIsABadGatewayWithoutARecord) {
  // Binds to port 0 to have the system choose a free port, then closes it, which leaves an address
  // where nothing listens.
  asio::ip::tcp::acceptor closed(io_, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = closed.local_endpoint().port();
  closed.close();
  // Built by hand, because start_gateway would point the gateway at the fake upstream.
  auto env = base_env();
  env.push_back("VOSTEK_PORTABLE=1");
  env.push_back(std::string("VOSTEK_API_KEY=") + kKey);
  env.push_back("ZEMKO_GATEWAY_OPENAI_UPSTREAM=http://127.0.0.1:" + std::to_string(port));
  spawn(kArgs, env);
  auto ready = wait_for_readiness_file(root_ / "data" / "gateway.json");
  addr_ = ready["addr"];
  auto response = call("/openai/v1/chat/completions", "plain");
  EXPECT_EQ(response.result(), http::status::bad_gateway);
  // The tool gets a JSON error with a code of its own, so it can tell this from a 502 that the
  // provider sent.
  EXPECT_EQ(nlohmann::json::parse(response.body()),
            (nlohmann::json{{"error", "upstream_unreachable"}}));
  EXPECT_TRUE(records().empty());
}

// The address has no scheme. The gateway must exit with 1 and name the variable in its log, so a
// bad setting shows at the start and not at the first call.
TEST_F(ProxyProcess, AnUnusableUpstreamAddressStopsTheStart) {
  auto env = base_env();
  env.push_back(std::string("VOSTEK_API_KEY=") + kKey);
  env.push_back("ZEMKO_GATEWAY_ANTHROPIC_UPSTREAM=api.anthropic.com");
  spawn(kArgs, env);
  EXPECT_EQ(wait_for_exit(), 1);
  EXPECT_NE(read_text(root_ / "stderr.txt").find("ZEMKO_GATEWAY_ANTHROPIC_UPSTREAM"),
            std::string::npos);
}

// A tool that got its whole answer has its record on disk: killing the gateway right after each
// call, then starting it again, loses none of them.
TEST_F(ProxyProcess, SigkillBetweenCallsLosesNoRecord) {
  constexpr int kCalls = 5;
  for (int i = 0; i < kCalls; ++i) {
    // Each round starts a new process on the same data folder, so the later ones also have to cope
    // with what a killed one left in the spool.
    start_gateway();
    ASSERT_EQ(call(i % 2 ? "/anthropic/v1/messages" : "/openai/v1/chat/completions",
                   i % 2 ? "message-stream" : "chat-stream")
                  .result(),
              http::status::ok);
    // SIGKILL cannot be caught, so the gateway has no chance to flush anything: only what was
    // written before the answer ended survives.
    sigkill_gateway();
  }
  auto spooled = records();
  // Stops here on a wrong count, since the loop below indexes the records.
  ASSERT_EQ(spooled.size(), static_cast<std::size_t>(kCalls));
  // Even rounds called OpenAI and odd ones Anthropic, so the models also show that the records
  // keep the order of the calls.
  for (int i = 0; i < kCalls; ++i)
    EXPECT_EQ(spooled[i].usage.model, i % 2 ? "claude-x" : "gpt-4o") << i;
}

}  // namespace

namespace {

// A TLS upstream on loopback with a certificate of its own for 127.0.0.1, made by the openssl
// tool; it answers one request with a plain JSON answer carrying usage.
class TlsUpstream {
 public:
  explicit TlsUpstream(const fs::path& folder)
      : certificate_(folder / "upstream.pem"), key_(folder / "upstream.key") {
    // The subject alternative name holds the IP address, because that is what a client compares
    // when it connects by address. -nodes leaves the key unencrypted, so it can be loaded without
    // a passphrase.
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key_.string() + " -out " + certificate_.string() + " 2>/dev/null";
    // If the tool cannot be run or fails, no thread is started and the test reports it through
    // made().
    made_ = std::system(command.c_str()) == 0;
    if (!made_) return;
    context_.use_certificate_chain_file(certificate_.string());
    context_.use_private_key_file(key_.string(), asio::ssl::context::pem);
    // Started last, when the certificate and key are in place, because the thread uses them for
    // its handshake.
    serving_ = std::thread([this] { serve_one(); });
  }
  ~TlsUpstream() {
    if (!serving_.joinable()) return;
    boost::system::error_code ignored;
    asio::ip::tcp::socket poke(io_);
    poke.connect({asio::ip::make_address("127.0.0.1"), port_}, ignored);
    serving_.join();
  }

  bool made() const { return made_; }
  const fs::path& certificate() const { return certificate_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  // Takes a single connection and ends quietly on any error. A client that rejects the certificate
  // breaks off the handshake, which is the expected course of the untrusted case.
  void serve_one() {
    asio::ip::tcp::socket socket(io_);
    boost::system::error_code error;
    acceptor_.accept(socket, error);
    if (error) return;
    beast::ssl_stream<asio::ip::tcp::socket> stream(std::move(socket), context_);
    stream.handshake(asio::ssl::stream_base::server, error);
    if (error) return;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(stream, buffer, request, error);
    if (error) return;
    http::response<http::string_body> answer(http::status::ok, 11);
    answer.set(http::field::content_type, "application/json");
    // The request's X-Fake-Answer is not looked at here: this upstream has just the one answer.
    answer.body() = kChatJson;
    // Its one answer ends the connection, so the TLS shutdown below hears the gateway close it.
    answer.keep_alive(false);
    answer.prepare_payload();
    http::write(stream, answer, error);
    stream.shutdown(error);
  }

  fs::path certificate_;
  fs::path key_;
  bool made_ = false;
  asio::io_context io_;
  asio::ssl::context context_{asio::ssl::context::tls_server};
  asio::ip::tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  // Read from the acceptor, which therefore has to be declared before it.
  unsigned short port_ = acceptor_.local_endpoint().port();
  std::thread serving_;
};

// The parameter says whether the gateway is given a store that holds the upstream's certificate.
class ProxyTls : public ProxyProcess, public ::testing::WithParamInterface<bool> {};

// An HTTPS upstream is used only when its certificate checks out against the trusted store: here
// the store is the upstream's own certificate (SSL_CERT_FILE) or the system's, which lacks it.
TEST_P(ProxyTls, AnHttpsUpstreamIsVerifiedAgainstTheTrustedStore) {
  const bool trusted = GetParam();
  TlsUpstream upstream(root_);
  // Separates a failure of the openssl tool from a failure of the gateway.
  ASSERT_TRUE(upstream.made()) << "the openssl tool could not make a certificate";
  auto env = base_env();
  env.push_back("VOSTEK_PORTABLE=1");
  env.push_back(std::string("VOSTEK_API_KEY=") + kKey);
  env.push_back("ZEMKO_GATEWAY_OPENAI_UPSTREAM=" + upstream.base());
  // OpenSSL takes its default trusted certificates from the file that this variable names.
  if (trusted) env.push_back("SSL_CERT_FILE=" + upstream.certificate().string());
  spawn(kArgs, env);
  addr_ = wait_for_readiness_file(root_ / "data" / "gateway.json")["addr"];
  auto response = call("/openai/v1/chat/completions", "plain");
  if (trusted) {
    EXPECT_EQ(response.result(), http::status::ok);
    EXPECT_EQ(response.body(), kChatJson);
    EXPECT_EQ(records().size(), 1u);
  } else {
    EXPECT_EQ(response.result(), http::status::bad_gateway);
    // A code of its own tells a failed verification from an upstream that cannot be reached,
    // though both answer 502.
    EXPECT_EQ(nlohmann::json::parse(response.body()),
              (nlohmann::json{{"error", "upstream_tls_failed"}}));
    EXPECT_TRUE(records().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, ProxyTls, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Trusted" : "Untrusted"; });

// The per-account routes, their keys handed out by the host's control calls.
class AccountRouteProcess : public ProxyProcess {
 protected:
  // Starts the gateway for each test, since keys can only be issued by a running one.
  void SetUp() override {
    ProxyProcess::SetUp();
    start_gateway();
  }

  // A control call with the gateway's key: the answer's status and JSON body.
  std::pair<http::status, nlohmann::json> control(http::verb verb, const std::string& target,
                                                  const nlohmann::json& body = nullptr) {
    auto stream = connect();
    http::request<http::string_body> request(verb, target, 11);
    request.set(http::field::host, addr_);
    request.set(http::field::authorization, std::string("Bearer ") + kKey);
    // A null body means none is sent, as for GET and DELETE.
    if (!body.is_null()) request.body() = body.dump();
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    // Parsing throws unless the answer is JSON, so refusals of a control call have to be JSON as
    // well.
    return {response.result(), nlohmann::json::parse(response.body())};
  }

  // Asks for a new local key of the given kind and returns its secret, which tests then use as a
  // tool's credential.
  std::string issue(int account, const char* kind) {
    auto issued =
        control(http::verb::post, "/control/accounts/" + std::to_string(account) + "/keys",
                {{"kind", kind}});
    EXPECT_EQ(issued.first, http::status::created);
    return issued.second["key"];
  }

  void hand_over() {
    // The fake upstream plays the service here. The path /svc shows up in what it receives, which
    // proves that the relay path is added to the service's own.
    auto handed = control(http::verb::put, "/control/relay",
                          {{"relayKey", kRelayKey}, {"serviceUrl", upstream_.base() + "/svc"}});
    EXPECT_EQ(handed.first, http::status::ok);
  }

  // A tool's call on a keyed route, with `fields` set on top of the usual request.
  http::response<http::string_body> keyed_call(
      const std::string& target, const std::vector<std::pair<std::string, std::string>>& fields) {
    auto stream = connect();
    auto keyed = request(target, "plain");
    // Removes the usual credential, so the call carries no key other than those in `fields`.
    keyed.erase(http::field::authorization);
    for (const auto& [name, value] : fields) keyed.set(name, value);
    http::write(stream, keyed);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response;
  }

  static inline const std::string kRelayKey = "zrk_relaykeyofthemember0123456789abcdefghij";
};

// A shared account's call goes to the service's relay for that account with the member's relay
// key and neither of the tool's keys; the relay records it, the gateway does not. A keyed route
// serves a tool in a browser engine, which the keyless routes refuse.
TEST_F(AccountRouteProcess, ACloudAccountsCallGoesToTheRelayWithTheRelayKey) {
  // The local key goes into Authorization and the provider key into x-api-key; neither may leave
  // the gateway.
  const std::string local_key = issue(7, "CLOUD_SYNC");
  hand_over();
  auto response = keyed_call("/accounts/7/openai/v1/chat/completions",
                             {{"Authorization", "Bearer " + local_key},
                              {"x-api-key", "sk-tool-secret"},
                              {"Origin", "vscode-file://vscode-app"}});
  EXPECT_EQ(response.result(), http::status::ok);
  EXPECT_EQ(response.body(), kChatJson);
  // A page in a browser engine can read the answer only when this field allows its origin.
  EXPECT_EQ(response[http::field::access_control_allow_origin], "*");
  auto requests = upstream_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The path is the service's /svc, then the relay's prefix, then the whole path the tool called,
  // with the account in it.
  EXPECT_EQ(requests[0].target(), "/svc/relay/v1/accounts/7/openai/v1/chat/completions");
  EXPECT_EQ(requests[0][http::field::authorization], "Bearer " + kRelayKey);
  EXPECT_EQ(requests[0].count("x-api-key"), 0u);
  // Joins the values of all fields, so a key would be found even under a name that the test does
  // not expect.
  std::string fields;
  for (const auto& field : requests[0]) fields += std::string(field.value()) + "\n";
  EXPECT_EQ(fields.find(local_key), std::string::npos);
  EXPECT_EQ(fields.find("sk-tool-secret"), std::string::npos);
  // The relay records this call; a record here as well would count the usage twice.
  EXPECT_TRUE(records().empty());
  const std::string errors = read_text(root_ / "stderr.txt");
  EXPECT_EQ(errors.find(local_key), std::string::npos);
  EXPECT_EQ(errors.find(kRelayKey), std::string::npos);
}

// An account of the member's own goes to the provider with the tool's own credential, less the
// local key, and its record names the account.
TEST_F(AccountRouteProcess, ALocalAccountsCallGoesToTheProviderAndIsSpooledWithItsAccount) {
  // The fields are the other way round from the cloud test: here the local key comes in x-api-key,
  // so the gateway has to find it in either place.
  const std::string local_key = issue(8, "LOCAL");
  auto response =
      keyed_call("/accounts/8/openai/v1/chat/completions",
                 {{"Authorization", "Bearer sk-tool-secret"}, {"x-api-key", local_key}});
  EXPECT_EQ(response.result(), http::status::ok);
  auto requests = upstream_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The account part of the path is gone: the provider sees the same path as from a keyless call.
  EXPECT_EQ(requests[0].target(), "/v1base/v1/chat/completions");
  EXPECT_EQ(requests[0][http::field::authorization], "Bearer sk-tool-secret");
  // The field held the local key, which means nothing to the provider, so it is removed altogether
  // and not sent empty.
  EXPECT_EQ(requests[0].count("x-api-key"), 0u);
  auto spooled = records();
  ASSERT_EQ(spooled.size(), 1u);
  EXPECT_EQ(spooled[0].ai_account_id, 8);
  EXPECT_EQ(spooled[0].usage, (Usage{"gpt-4o", 100, 0, 20, 40, 25}));
  EXPECT_EQ(spooled[0].user, "alice");
}

// Every refusal comes before anything reaches an upstream.
TEST_F(AccountRouteProcess, CallsWithoutAValidKeyOrFromElsewhereAreRefused) {
  // Two keys on one account, so that revoking one also shows that the other goes on working.
  const std::string cloud_key = issue(7, "CLOUD_SYNC");
  const std::string revoked_key = issue(7, "CLOUD_SYNC");
  auto listed = control(http::verb::get, "/control/accounts/7/keys").second["items"];
  ASSERT_EQ(listed.size(), 2u);
  // Takes the second entry as the second key, which relies on the list being in the order of
  // issue.
  const std::string revoked_id = listed[1]["id"];
  EXPECT_EQ(control(http::verb::delete_, "/control/accounts/7/keys/" + revoked_id).first,
            http::status::ok);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;
    http::status status;
    std::string code;
  };
  // A valid key before the hand-over gives "signed_out", not "unauthorized", so a tool can tell a
  // bad key from a user who is not signed in. The last case also has a valid key and no hand-over,
  // yet gets 403, which shows that the host is checked first.
  const Case cases[] = {
      {"NoKey", {}, http::status::unauthorized, "unauthorized"},
      {"TheGatewaysKey",
       {{"Authorization", std::string("Bearer ") + kKey}},
       http::status::unauthorized,
       "unauthorized"},
      {"ARevokedKey",
       {{"Authorization", "Bearer " + revoked_key}},
       http::status::unauthorized,
       "unauthorized"},
      {"NoHandOverYet",
       {{"Authorization", "Bearer " + cloud_key}},
       http::status::unauthorized,
       "signed_out"},
      {"AnotherHost",
       {{"Authorization", "Bearer " + cloud_key}, {"Host", "evil.example:5317"}},
       http::status::forbidden,
       "host_not_loopback"},
  };
  for (const auto& c : cases) {
    auto response = keyed_call("/accounts/7/anthropic/v1/messages", c.fields);
    EXPECT_EQ(response.result(), c.status) << c.name;
    EXPECT_EQ(nlohmann::json::parse(response.body()), (nlohmann::json{{"error", c.code}}))
        << c.name;
  }
  EXPECT_TRUE(upstream_.requests().empty());

  // Sign-out takes the relay key back, and the local keys with it.
  hand_over();
  // The key that got "signed_out" above works now, so the hand-over was all it lacked.
  EXPECT_EQ(keyed_call("/accounts/7/anthropic/v1/messages", {{"x-api-key", cloud_key}}).result(),
            http::status::ok);
  EXPECT_EQ(control(http::verb::delete_, "/control/relay").first, http::status::ok);
  EXPECT_EQ(control(http::verb::get, "/control/relay").second["handedOver"], false);
  EXPECT_EQ(keyed_call("/accounts/7/anthropic/v1/messages", {{"x-api-key", cloud_key}}).result(),
            http::status::unauthorized);
  // Only the call between hand-over and sign-out reached the upstream; the refused one after it
  // did not.
  EXPECT_EQ(upstream_.requests().size(), 1u);
}

// A page in a browser engine asks first whether it may send the key fields; the gateway says yes
// to any origin without a key (the call itself needs one) and nothing goes upstream.
TEST_F(AccountRouteProcess, ABrowsersPreflightIsAnsweredByTheGateway) {
  // Sends what a browser sends before the real call: the method and fields it wants to use, with
  // no key, since a preflight cannot carry one.
  auto preflight = [&](const std::string& host) {
    auto stream = connect();
    http::request<http::empty_body> asked(http::verb::options,
                                          "/accounts/7/openai/v1/chat/completions", 11);
    asked.set(http::field::host, host);
    asked.set(http::field::origin, "https://editor.example");
    asked.set(http::field::access_control_request_method, "POST");
    asked.set(http::field::access_control_request_headers,
              "authorization, content-type, x-stainless-os");
    http::write(stream, asked);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response;
  };
  auto answer = preflight(addr_);
  EXPECT_EQ(answer.result(), http::status::no_content);
  EXPECT_EQ(answer[http::field::access_control_allow_origin], "*");
  EXPECT_EQ(answer[http::field::access_control_allow_methods], "GET, POST");
  // The list comes back as it was asked, so fields that a tool's SDK adds, such as x-stainless-os,
  // need not be known to the gateway.
  EXPECT_EQ(answer[http::field::access_control_allow_headers],
            "authorization, content-type, x-stainless-os");
  // The check on the host comes before the open answer to preflights, so a foreign name is refused
  // here too.
  EXPECT_EQ(preflight("evil.example").result(), http::status::forbidden);
  EXPECT_TRUE(upstream_.requests().empty());
}

}  // namespace
