#pragma once

#include <array>
#include <memory>
#include <string_view>

namespace zemko::update {

using Blake2b512 = std::array<unsigned char, 64>;

// BLAKE2b-512 fed piece by piece, so that a download can be hashed as it arrives.
class Blake2bStream {
 public:
  Blake2bStream();
  ~Blake2bStream();
  Blake2bStream(Blake2bStream&&) noexcept;
  Blake2bStream& operator=(Blake2bStream&&) noexcept;

  void update(std::string_view bytes);
  // The hash of everything fed so far; the stream is spent afterwards.
  Blake2b512 finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

Blake2b512 blake2b512(std::string_view bytes);

}  // namespace zemko::update
