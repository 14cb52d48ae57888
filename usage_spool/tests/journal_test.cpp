/*
 * Checks how journal frames are encoded and decoded: records and done lists must read back
 * unchanged, and decoding must stop at the first frame that is cut, damaged or holds unacceptable
 * text. Most tests join encoded frames into one string, pass it to decode_journal and compare
 * valid_size with the length of the good frames. That number matters because Spool truncates the
 * journal there before it appends. The refusal cases build their frames by hand, so that only the
 * text can be at fault.
 */
#include "usage_spool/journal.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <set>

#include "test_records.h"

namespace zemko::usage_spool {
namespace {

using testing::record;

// A frame around any text, with a length and checksum that hold.
std::string frame_of(const std::string& text) {
  std::string frame;
  // Writes the lowest byte first, whatever the host's byte order: 300 (0x12C) becomes 2C 01 00 00.
  auto put = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(static_cast<std::uint32_t>(text.size()));
  put(static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))));
  return frame + text;
}

TEST(RecordId, IsThirtyTwoHexDigitsAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = new_record_id();
    ASSERT_TRUE(is_record_id(id)) << id;
    // insert reports false for an id already in the set, so a repeat among the 1000 fails here.
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
  // One digit short, then the right length in upper case: length and case are each refused on
  // their own.
  EXPECT_FALSE(is_record_id(std::string(31, 'a')));
  EXPECT_FALSE(is_record_id(std::string(32, 'A')));
}

TEST(Journal, RecordAndDoneFramesReadBackInOrder) {
  const std::vector<UsageRecord> records = {record(0), record(1, ""), record(2, "bob@x.io")};
  const std::vector<std::string> done = {records[0].id, records[2].id};
  // The done frame names records[2] before that record appears, and records[1] has no user.
  // Decoding returns both as they stand; matching ids and skipping userless records is left to
  // pending_records in the spool.
  const std::string bytes = encode_record_frame(records[0]) + encode_record_frame(records[1]) +
                            encode_done_frame(done) + encode_record_frame(records[2]);
  auto contents = decode_journal(bytes);
  EXPECT_EQ(contents.records, records);
  EXPECT_EQ(contents.done_frames, std::vector<std::vector<std::string>>{done});
  EXPECT_EQ(contents.valid_size, bytes.size());
}

TEST(Journal, ARecordKeepsItsAccount) {
  auto with_account = record(3);
  with_account.ai_account_id = kLargestAccountId;
  EXPECT_EQ(record_json(with_account)["aiAccountId"], kLargestAccountId);
  // Without an account the key is left out altogether, not written as zero, which the AccountZero
  // case below shows is refused.
  EXPECT_FALSE(record_json(record(4)).contains("aiAccountId"));
  EXPECT_EQ(decode_journal(encode_record_frame(with_account)).records,
            std::vector<UsageRecord>{with_account});
}

// A frame cut anywhere, or damaged, ends the journal there; the frames before it stay readable.
TEST(Journal, ATornOrDamagedTailIsIgnored) {
  const auto first = encode_record_frame(record(1));
  for (const auto& last :
       {encode_record_frame(record(2)), encode_done_frame({new_record_id(), new_record_id()})}) {
    // Starts at 0, where nothing of the last frame is left, and stops one byte short of the whole
    // frame.
    for (std::size_t cut = 0; cut < last.size(); ++cut) {
      auto contents = decode_journal(first + last.substr(0, cut));
      ASSERT_EQ(contents.records.size(), 1u) << "cut at " << cut;
      ASSERT_TRUE(contents.done_frames.empty()) << "cut at " << cut;
      ASSERT_EQ(contents.valid_size, first.size()) << "cut at " << cut;
    }
    for (std::size_t at = 0; at < last.size(); ++at) {
      auto damaged = last;
      // Flips one bit in each byte in turn, so length, checksum and text are all hit. In a letter
      // this bit only changes the case, which can leave the JSON well formed; the checksum still
      // catches it.
      damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
      auto contents = decode_journal(first + damaged);
      ASSERT_EQ(contents.valid_size, first.size()) << "byte " << at;
    }
  }
  // The length reads as 0x7FFFFFFF with no text behind it, so it must be checked against the bytes
  // that remain. The explicit 8 keeps the zero bytes, at which a plain C string would end.
  std::string huge = first + std::string("\xff\xff\xff\x7f\0\0\0\0", 8);
  EXPECT_EQ(decode_journal(huge).valid_size, first.size());
}

struct RefusedText {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters and digits.
  std::string name;
  std::string text;
};

class JournalRefuses : public ::testing::TestWithParam<RefusedText> {};

// A whole frame whose text is neither kind ends the journal like damage does.
TEST_P(JournalRefuses, AFrameThatIsNeitherKind) {
  const auto first = encode_record_frame(record(1));
  auto contents = decode_journal(first + frame_of(GetParam().text));
  EXPECT_EQ(contents.valid_size, first.size());
  EXPECT_EQ(contents.records.size(), 1u);
  EXPECT_TRUE(contents.done_frames.empty());
}

const std::string kTokens =
    R"("tokens":{"input":1,"cached":0,"cacheWrite":0,"output":1,"reasoning":0})";
const std::string kId = std::string(32, 'a');

INSTANTIATE_TEST_SUITE_P(
    Texts, JournalRefuses,
    ::testing::Values(
        RefusedText{"NotJson", "{"}, RefusedText{"Array", "[]"},
        RefusedText{"RecordIdNotHex", R"({"id":"xyz","occurredAt":1,"model":"m",)" + kTokens + "}"},
        RefusedText{"UserWithSpace", R"({"id":")" + kId + R"(","occurredAt":1,"model":"m",)" +
                                         kTokens + R"(,"user":"a b"})"},
        RefusedText{"UserEmpty", R"({"id":")" + kId + R"(","occurredAt":1,"model":"m",)" + kTokens +
                                     R"(,"user":""})"},
        RefusedText{"NegativeTokens", R"({"id":")" + kId + R"(","occurredAt":1,"model":"m",)" +
                                          R"("tokens":{"input":-1,"cached":0,"cacheWrite":0,)" +
                                          R"("output":1,"reasoning":0}})"},
        RefusedText{"AccountZero", R"({"id":")" + kId + R"(","occurredAt":1,"model":"m",)" +
                                       kTokens + R"(,"aiAccountId":0})"},
        RefusedText{"AccountPastTheLargest", R"({"id":")" + kId + R"(","occurredAt":1,)" +
                                                 R"("model":"m",)" + kTokens +
                                                 R"(,"aiAccountId":9007199254740992})"},
        RefusedText{"AccountAsText", R"({"id":")" + kId + R"(","occurredAt":1,"model":"m",)" +
                                         kTokens + R"(,"aiAccountId":"5"})"},
        RefusedText{"DoneNotAList", R"({"done":")" + kId + R"("})"},
        RefusedText{"DoneWithANumber", R"({"done":[")" + kId + R"(",7]})"},
        RefusedText{"DoneTooMany",
                    [] {
                      std::string ids;
                      // Runs up to and including kDoneFrameIds, giving one id too many.
                      // Spool::finish starts a new frame at exactly that count, so the frames it
                      // writes stay within the limit.
                      for (std::size_t i = 0; i <= kDoneFrameIds; ++i)
                        ids += (i ? ",\"" : "\"") + kId + "\"";
                      return R"({"done":[)" + ids + "]}";
                    }()}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zemko::usage_spool
