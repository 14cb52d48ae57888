/*
 * Feeds bytes to a ReceivedBody in pieces and checks that finish() gives them back whole, with a
 * hash only when the body was constructed with true. That hash must equal blake2b512 taken over
 * the same bytes at once. The length passed to expect() is no more than a hint: announcing too
 * little, too much or nothing must not change the result.
 */
#include "update/received_body.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zemko::update {
namespace {

// Bytes that differ from place to place, so that a stretch hashed twice or out of order shows.
std::string body_of(std::size_t size) {
  std::string body(size, '\0');
  // Since 131 * 256 is a multiple of 256, the first term alone would repeat every 256 bytes. The
  // second adds one at each 7919 bytes, so places 16,384 apart differ: byte 0 is 0 and byte 16,384
  // is 2.
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 7919) & 0xff);
  return body;
}

struct Arrival {
  const char* name;
  std::size_t size;
  std::size_t piece;
  // The length the server announced; none, the true one, or one that is wrong.
  std::optional<std::uint64_t> announced;
};

class ReceivedBodyArrivals : public ::testing::TestWithParam<Arrival> {};

TEST_P(ReceivedBodyArrivals, HoldsEveryByteAndTheirHashHoweverTheyArrive) {
  const Arrival& arrival = GetParam();
  const std::string sent = body_of(arrival.size);
  ReceivedBody body(true);
  // `piece` must not be zero, or the loop would not advance. substr shortens the last piece, so 10
  // bytes by 3 arrive as 3, 3, 3 and 1. With size 0 the body goes straight to finish(), without
  // expect() or append().
  for (std::size_t at = 0; at < sent.size(); at += arrival.piece) {
    if (at == 0 && arrival.announced) body.expect(*arrival.announced);
    body.append(std::string_view(sent).substr(at, arrival.piece));
  }

  const auto whole = body.finish();
  EXPECT_EQ(whole.text, sent);
  ASSERT_TRUE(whole.hash.has_value());
  EXPECT_EQ(*whole.hash, blake2b512(sent));
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, ReceivedBodyArrivals,
    ::testing::Values(Arrival{"empty", 0, 16'384, 0}, Arrival{"tiny", 10, 3, 10},
                      Arrival{"network_pieces", 3'000'007, 16'384, 3'000'007},
                      Arrival{"unannounced", 3'000'007, 16'384, std::nullopt},
                      Arrival{"announced_too_short", 3'000'007, 16'384, 700'000},
                      Arrival{"announced_too_long", 1'000'000, 65'536, 5'000'000},
                      Arrival{"one_byte_pieces", 600'001, 1, 600'001},
                      Arrival{"one_piece", 2'000'000, 2'000'000, 2'000'000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReceivedBody, WithoutHashingHoldsTheBytesAndNoHash) {
  const std::string sent = body_of(500'000);
  ReceivedBody body(false);
  body.expect(sent.size());
  for (std::size_t at = 0; at < sent.size(); at += 16'384)
    body.append(std::string_view(sent).substr(at, 16'384));

  const auto whole = body.finish();
  EXPECT_EQ(whole.text, sent);
  EXPECT_FALSE(whole.hash.has_value());
}

TEST(ReceivedBody, KeepsHashingWhatArrivedBeforeItWasMoved) {
  const std::string sent = body_of(1'000'000);
  ReceivedBody body(true);
  // The announced length covers both halves, so the move happens in the middle of a body.
  body.expect(2 * sent.size());
  body.append(sent);
  ReceivedBody moved(std::move(body));
  moved.append(sent);

  const auto whole = moved.finish();
  EXPECT_EQ(whole.text, sent + sent);
  ASSERT_TRUE(whole.hash.has_value());
  EXPECT_EQ(*whole.hash, blake2b512(sent + sent));
}

}  // namespace
}  // namespace zemko::update
