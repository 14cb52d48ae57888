#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/blake2b.h"

namespace zemko::update {

// A response body as it arrives: kept in one buffer sized from the announced length, and, when
// asked, hashed on the way in, so that verifying a large download takes no second pass over it.
class ReceivedBody {
 public:
  explicit ReceivedBody(bool hash);

  // Called once the length is announced; a length past the cap is trusted only as far as the cap.
  void expect(std::uint64_t length);
  void append(std::string_view chunk);

  std::string& text() { return text_; }
  // The BLAKE2b-512 of the whole body, when hashing was asked for.
  std::optional<Blake2b512> finish_hash();

 private:
  std::string text_;
  std::optional<Blake2bStream> hash_;
};

}  // namespace zemko::update
