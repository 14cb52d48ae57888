#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "update/blake2b.h"

namespace zemko::update {

class BackgroundHash;

// A response body as it arrives: kept in one buffer sized from the announced length, and, when
// asked, hashed while it arrives. The hash runs on a thread of its own, a stretch behind the
// receiving one, so that receiving and hashing a large download overlap and verifying it takes
// no pass of its own.
class ReceivedBody {
 public:
  explicit ReceivedBody(bool hash);
  ReceivedBody(ReceivedBody&&) noexcept;
  // Assigning would free the buffer while the hash of the one it replaces may still read it.
  ReceivedBody& operator=(ReceivedBody&&) = delete;
  ~ReceivedBody();

  // Called once the length is announced; a length past the cap is trusted only as far as the cap.
  void expect(std::uint64_t length);
  void append(std::string_view chunk);

  struct Whole {
    std::string text;
    // The BLAKE2b-512 of `text`, when hashing was asked for.
    std::optional<Blake2b512> hash;
  };
  // Waits for the hash of the whole body and hands both over; the body is spent afterwards.
  Whole finish();

 private:
  // Gives the hash every byte received so far and waits until it has taken them, before the
  // buffer moves.
  void settle_hash();
  void hand_over_received();

  std::string text_;
  std::unique_ptr<BackgroundHash> hash_;
  std::size_t handed_over_ = 0;  // bytes of `text_` given to the hash
};

}  // namespace zemko::update
