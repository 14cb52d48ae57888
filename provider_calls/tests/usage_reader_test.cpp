/*
 * Feeds provider answers to UsageReader, as one JSON body or as an event stream, and compares what
 * finish returns. One table of answers runs twice, first whole and then cut in two at every byte
 * offset; a second table holds usage reports whose counts must be refused. The other tests build
 * their own input for long model names, very large answers, the size bound on a kept member and
 * streams with an unusable event. A test makes a reader, feeds it, calls finish, and only then
 * asks why_none where the reason matters.
 */
#include "provider_calls/usage_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zemko::provider_calls {
namespace {

// One answer and the usage it must yield; an empty expected value means finish has to return
// nothing.
struct UsageCase {
  std::string name;
  ApiFormat format;
  bool event_stream;
  std::string body;
  std::optional<Usage> expected;
};

// A stream of one event per item; the line breaks that keep the items readable here are dropped,
// since an event's data line cannot hold one.
std::string events(std::initializer_list<std::string> data) {
  std::string text;
  for (const auto& item : data) {
    text += "data: ";
    for (std::size_t i = 0; i < item.size(); ++i) {
      // Drops a line break together with the indentation after it: the inner loop stops on the
      // last space and the outer step moves past it. Spaces elsewhere in the item are kept.
      if (item[i] != '\n') {
        text += item[i];
        continue;
      }
      while (i + 1 < item.size() && item[i + 1] == ' ') ++i;
    }
    // The first break ends the data line and the second makes the blank line that dispatches the
    // event.
    text += "\n\n";
  }
  return text;
}

const std::vector<UsageCase>& usage_cases() {
  // Usage values stand in the order model, cached, cache write, input, output, reasoning. For
  // OpenAI, cached tokens are taken out of the input: 120 prompt tokens with 100 cached give 20.
  // Anthropic's input already excludes them, so 11 stays 11 beside 1200 cached. In
  // CachedNeverExceedsInput, 10 cached of 3 prompt tokens is cut to 3, which leaves an input of 0,
  // and 9 reasoning tokens are cut to the 1 of output. The closing `[DONE]` of a stream is not
  // JSON, so it is passed over without spoiling the counts.
  static const std::vector<UsageCase> cases = {
      {"OpenAiChatCompletion", ApiFormat::openai, false,
       R"({"id":"c1","model":"gpt-4o","choices":[],"usage":{"prompt_tokens":120,
           "completion_tokens":40,"total_tokens":160,
           "prompt_tokens_details":{"cached_tokens":100},
           "completion_tokens_details":{"reasoning_tokens":25}}})",
       Usage{"gpt-4o", 100, 0, 20, 40, 25}},
      {"OpenAiChatCompletionWithoutDetails", ApiFormat::openai, false,
       R"({"model":"gpt-4o-mini","usage":{"prompt_tokens":7,"completion_tokens":3}})",
       Usage{"gpt-4o-mini", 0, 0, 7, 3, 0}},
      {"OpenAiResponse", ApiFormat::openai, false,
       R"({"object":"response","model":"o3","usage":{"input_tokens":50,
           "input_tokens_details":{"cached_tokens":10},"output_tokens":30,
           "output_tokens_details":{"reasoning_tokens":20},"total_tokens":80}})",
       Usage{"o3", 10, 0, 40, 30, 20}},
      {"OpenAiWithoutUsage", ApiFormat::openai, false, R"({"model":"gpt-4o","choices":[]})",
       std::nullopt},
      {"OpenAiError", ApiFormat::openai, false,
       R"({"error":{"message":"bad key","type":"invalid_request_error"}})", std::nullopt},
      {"OpenAiChatStreamWithUsage", ApiFormat::openai, true,
       events({R"({"model":"gpt-4o","choices":[{"delta":{"content":"Hi"}}],"usage":null})",
               R"({"model":"gpt-4o","choices":[],"usage":{"prompt_tokens":9,
                   "completion_tokens":2,"prompt_tokens_details":{"cached_tokens":4}}})",
               "[DONE]"}),
       Usage{"gpt-4o", 4, 0, 5, 2, 0}},
      {"OpenAiChatStreamWithoutUsage", ApiFormat::openai, true,
       events({R"({"model":"gpt-4o","choices":[{"delta":{"content":"Hi"}}]})", "[DONE]"}),
       std::nullopt},
      {"OpenAiResponsesStream", ApiFormat::openai, true,
       "event: response.created\ndata: {\"type\":\"response.created\",\"response\":{\"model\":"
       "\"gpt-5\",\"usage\":null}}\n\nevent: response.completed\ndata: {\"type\":\"response."
       "completed\",\"response\":{\"model\":\"gpt-5\",\"usage\":{\"input_tokens\":300,"
       "\"input_tokens_details\":{\"cached_tokens\":200},\"output_tokens\":70,"
       "\"output_tokens_details\":{\"reasoning_tokens\":64}}}}\n\n",
       Usage{"gpt-5", 200, 0, 100, 70, 64}},
      {"AnthropicMessage", ApiFormat::anthropic, false,
       R"({"type":"message","model":"claude-sonnet-4","content":[],"usage":{"input_tokens":11,
           "cache_creation_input_tokens":500,"cache_read_input_tokens":1200,
           "output_tokens":90}})",
       Usage{"claude-sonnet-4", 1200, 500, 11, 90, 0}},
      {"AnthropicMessageWithoutUsage", ApiFormat::anthropic, false,
       R"({"type":"message","model":"claude-sonnet-4","content":[]})", std::nullopt},
      {"AnthropicError", ApiFormat::anthropic, false,
       R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       std::nullopt},
      {"AnthropicStream", ApiFormat::anthropic, true,
       "event: message_start\r\ndata: {\"type\":\"message_start\",\"message\":{\"model\":"
       "\"claude-opus-4\",\"usage\":{\"input_tokens\":25,\"cache_creation_input_tokens\":3,"
       "\"cache_read_input_tokens\":40,\"output_tokens\":1}}}\r\n\r\nevent: content_block_delta"
       "\r\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"usage\"}}\r\n\r\n"
       "event: message_delta\r\ndata: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":"
       "57}}\r\n\r\nevent: message_stop\r\ndata: {\"type\":\"message_stop\"}\r\n\r\n",
       Usage{"claude-opus-4", 40, 3, 25, 57, 0}},
      {"AnthropicStreamDeltaNamesInputAgain", ApiFormat::anthropic, true,
       events({R"({"type":"message_start","message":{"model":"m","usage":{"input_tokens":5,
                   "output_tokens":1}}})",
               R"({"type":"message_delta","usage":{"input_tokens":6,"output_tokens":8,
                   "cache_read_input_tokens":2}})"}),
       Usage{"m", 2, 0, 6, 8, 0}},
      {"AnthropicStreamCutBeforeUsage", ApiFormat::anthropic, true,
       "event: ping\ndata: {\"type\":\"ping\"}\n\n", std::nullopt},
      {"AnthropicStreamDeltaWithNullCounts", ApiFormat::anthropic, true,
       events({R"({"type":"message_start","message":{"model":"m","usage":{"input_tokens":5,
                   "cache_read_input_tokens":null,"output_tokens":1}}})",
               R"({"type":"message_delta","usage":{"input_tokens":null,"output_tokens":8,
                   "cache_creation_input_tokens":null,"server_tool_use":null}})"}),
       Usage{"m", 0, 0, 5, 8, 0}},
      {"CachedNeverExceedsInput", ApiFormat::openai, false,
       R"({"model":"m","usage":{"prompt_tokens":3,"completion_tokens":1,
           "prompt_tokens_details":{"cached_tokens":10},
           "completion_tokens_details":{"reasoning_tokens":9}}})",
       Usage{"m", 3, 0, 0, 1, 1}},
      {"NotJson", ApiFormat::openai, false, "<html>502 Bad Gateway</html>", std::nullopt},
      {"TooDeep", ApiFormat::openai, false,
       std::string(100, '[') + R"({"usage":{"prompt_tokens":1}})" + std::string(100, ']'),
       std::nullopt},
  };
  return cases;
}

class UsageTable : public ::testing::TestWithParam<UsageCase> {};

// Runs each answer through a single feed, so a failure here lies in how the answer is read and not
// in how pieces are joined.
TEST_P(UsageTable, WholeBody) {
  const auto& c = GetParam();
  UsageReader reader(c.format, c.event_stream);
  reader.feed(c.body);
  EXPECT_EQ(reader.finish(), c.expected);
}

// The same answer split at every byte: a stream's pieces never change what is read.
TEST_P(UsageTable, SplitAtEveryByte) {
  const auto& c = GetParam();
  // The bounds include 0 and the full size, so an empty first piece and an empty second piece are
  // tried too. Other cuts fall inside keys, numbers, field names and a \r\n pair, where the reader
  // has to carry its state into the next feed.
  for (std::size_t cut = 0; cut <= c.body.size(); ++cut) {
    // Each cut needs a new reader, because a reader gathers usage over its whole life and finish
    // ends the answer.
    UsageReader reader(c.format, c.event_stream);
    reader.feed(std::string_view(c.body).substr(0, cut));
    reader.feed(std::string_view(c.body).substr(cut));
    ASSERT_EQ(reader.finish(), c.expected) << "cut at " << cut;
  }
}

// The case name becomes the end of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, UsageTable, ::testing::ValuesIn(usage_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(UsageReader, ALongModelNameIsCutOnACharacterBoundary) {
  // The single leading byte puts the start of each two-byte character at an odd offset, so a cut
  // at an even limit lands in the middle of one. With a limit of 8, the characters start at 1, 3,
  // 5 and 7; byte 8 is the second half of the last, so the cut moves back to 7.
  std::string name = "m";
  for (int i = 0; i < 100; ++i) name += "\xC3\xA9";  // é, two bytes each
  UsageReader reader(ApiFormat::openai, false);
  reader.feed(
      nlohmann::json{{"model", name}, {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}}}}
          .dump());
  auto usage = reader.finish();
  ASSERT_TRUE(usage);
  EXPECT_LE(usage->model.size(), kModelLimit);
  // One byte below the limit is expected, which holds only while the limit is even and shorter
  // than the 201 bytes of the name.
  EXPECT_EQ(usage->model, name.substr(0, kModelLimit - 1));
  // By default dump throws on invalid UTF-8, so this would catch half a character left at the end.
  EXPECT_NO_THROW(nlohmann::json(usage->model).dump());
}

// The usage text is placed as it is into a small answer, so it must be a complete JSON value.
struct InvalidCountCase {
  std::string name;
  ApiFormat format;
  std::string usage;  // the usage member of a whole answer
};

// A count that is not a whole number a record can hold spoils the report in either format: no
// usage is made up from it, and the reader says why.
class InvalidCounts : public ::testing::TestWithParam<InvalidCountCase> {};

TEST_P(InvalidCounts, MakeNoUsage) {
  const auto& c = GetParam();
  UsageReader reader(c.format, false);
  // The answer around the report is well formed and names a model, so only the counts can be the
  // cause of the missing usage.
  reader.feed(R"({"model":"m","usage":)" + c.usage + "}");
  EXPECT_EQ(reader.finish(), std::nullopt);
  EXPECT_EQ(reader.why_none(), NoUsage::invalid_counts);
}

// The number 9007199254740992 is 2^53, one more than the largest count accepted. 1e30 and 2.5 are
// parsed as floating point, so they fail for their type before their size is looked at. An
// optional count spoils the report as well when it is there but fractional. Null fails for the
// counts a whole answer must carry, although a message_delta may send null for input_tokens.
INSTANTIATE_TEST_SUITE_P(
    Reports, InvalidCounts,
    ::testing::Values(InvalidCountCase{"OpenAiHuge", ApiFormat::openai,
                                       R"({"prompt_tokens":1e30,"completion_tokens":4})"},
                      InvalidCountCase{"OpenAiNegative", ApiFormat::openai,
                                       R"({"prompt_tokens":-5,"completion_tokens":4})"},
                      InvalidCountCase{"OpenAiString", ApiFormat::openai,
                                       R"({"input_tokens":"12","output_tokens":4})"},
                      InvalidCountCase{"OpenAiNull", ApiFormat::openai,
                                       R"({"prompt_tokens":null,"completion_tokens":4})"},
                      InvalidCountCase{
                          "OpenAiPastTheExactLimit", ApiFormat::openai,
                          R"({"prompt_tokens":9007199254740992,"completion_tokens":4})"},
                      InvalidCountCase{"OpenAiFractionalCached", ApiFormat::openai,
                                       R"({"prompt_tokens":5,"completion_tokens":4,
                             "prompt_tokens_details":{"cached_tokens":2.5}})"},
                      InvalidCountCase{"AnthropicHuge", ApiFormat::anthropic,
                                       R"({"input_tokens":1e30,"output_tokens":4,
                             "cache_creation_input_tokens":0})"},
                      InvalidCountCase{"AnthropicNegative", ApiFormat::anthropic,
                                       R"({"input_tokens":-5,"output_tokens":4})"},
                      InvalidCountCase{"AnthropicString", ApiFormat::anthropic,
                                       R"({"input_tokens":"5","output_tokens":4})"},
                      InvalidCountCase{"AnthropicNull", ApiFormat::anthropic,
                                       R"({"input_tokens":null,"output_tokens":null,
                             "cache_read_input_tokens":3})"},
                      InvalidCountCase{"AnthropicPastTheExactLimit", ApiFormat::anthropic,
                                       R"({"input_tokens":5,"output_tokens":9007199254740992})"},
                      InvalidCountCase{"AnthropicFractionalCacheRead", ApiFormat::anthropic,
                                       R"({"input_tokens":5,"output_tokens":4,
                             "cache_read_input_tokens":2.5})"}),
    [](const auto& info) { return info.param.name; });

TEST(UsageReader, AnInvalidDeltaSpoilsTheWholeStream) {
  UsageReader reader(ApiFormat::anthropic, true);
  // The first event alone would give valid usage. The negative count in the second marks the
  // reader invalid, and finish then returns nothing instead of falling back on the earlier counts.
  reader.feed(events({R"({"type":"message_start","message":{"model":"m","usage":{
                          "input_tokens":5,"output_tokens":1}}})",
                      R"({"type":"message_delta","usage":{"output_tokens":-8}})"}));
  EXPECT_EQ(reader.finish(), std::nullopt);
  EXPECT_EQ(reader.why_none(), NoUsage::invalid_counts);
}

TEST(UsageReader, AnAnswerWithoutUsageSaysSo) {
  UsageReader reader(ApiFormat::openai, false);
  reader.feed(R"({"model":"gpt-4o","choices":[]})");
  EXPECT_EQ(reader.finish(), std::nullopt);
  // An answer with no usage member is told apart from one whose counts were refused.
  EXPECT_EQ(reader.why_none(), NoUsage::not_reported);
}

// Megabytes of base64 image fed in pieces as they come off the wire.
void feed_image(UsageReader& reader, std::size_t size) {
  // The piece holds no quote or backslash, so the JSON string the caller left open stays open.
  // Whole pieces are fed, so a size that is not a multiple of 64 KiB would be rounded up; 12 MiB
  // is 192 pieces.
  const std::string piece(64 * 1024, 'A');
  for (std::size_t fed = 0; fed < size; fed += piece.size()) reader.feed(piece);
}

// An image in the answer makes it long; its usage still counts, whatever its length.
TEST(UsageReader, AWholeAnswerOfAnyLengthIsRead) {
  UsageReader reader(ApiFormat::openai, false);
  // Ends inside the string value of `result`; the last feed closes that string and its containers
  // before the usage. The image lies outside the members that are kept, so its size does not count
  // towards their limit.
  reader.feed(R"({"model":"gpt-image","output":[{"result":")");
  feed_image(reader, 12 * 1024 * 1024);
  reader.feed(R"("}],"usage":{"input_tokens":50,"output_tokens":4000}})");
  EXPECT_EQ(reader.finish(), (Usage{"gpt-image", 0, 0, 50, 4000, 0}));
}

TEST(UsageReader, AStreamEventOfAnyLengthIsRead) {
  UsageReader reader(ApiFormat::openai, true);
  // The data line stays open across the image pieces and ends only with the last feed. The model
  // comes before the image and the usage after it, so what was kept first has to last until the
  // event is dispatched.
  reader.feed(
      "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{"
      "\"model\":\"gpt-5\",\"output\":[{\"type\":\"image_generation_call\",\"result\":\"");
  feed_image(reader, 2 * 1024 * 1024);
  reader.feed("\"}],\"usage\":{\"input_tokens\":30,\"output_tokens\":1600}}}\n\n");
  EXPECT_EQ(reader.finish(), (Usage{"gpt-5", 0, 0, 30, 1600, 0}));
}

// What is kept of one member is bounded: a usage member past it is given up.
TEST(UsageReader, AnOverlongUsageMemberYieldsNothing) {
  UsageReader reader(ApiFormat::openai, false);
  // The padding sits inside usage, so it is kept along with the counts. Text is already held when
  // the padding arrives, so kMemberLimit more bytes must go over the limit, and the counts read
  // before it are given up too.
  reader.feed(R"({"usage":{"prompt_tokens":1,"completion_tokens":1,"pad":")");
  reader.feed(std::string(kMemberLimit, 'x'));
  reader.feed(R"("}})");
  EXPECT_EQ(reader.finish(), std::nullopt);
}

TEST(UsageReader, AnUnreadableEventIsSkippedAndTheRestStillCounts) {
  UsageReader reader(ApiFormat::anthropic, true);
  // The object is never closed, so the blank line finds it incomplete and the event yields
  // nothing. The reader then starts a new document for the next event, and unlike a refused count
  // this does not spoil the stream.
  reader.feed("data: {\"pad\":\"" + std::string(1000, 'x') + "\"\n\n");
  reader.feed(events({R"({"type":"message_delta","usage":{"output_tokens":8}})"}));
  // A message_delta may leave out the input count, so it stays 0, and with no message_start there
  // is no model name either.
  EXPECT_EQ(reader.finish(), (Usage{"", 0, 0, 0, 8, 0}));
}

}  // namespace
}  // namespace zemko::provider_calls
