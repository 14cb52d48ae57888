/*
 * Computes BLAKE2b-512 through OpenSSL's EVP interface, with the digest context hidden behind a
 * pointer so that users of the header need no OpenSSL; the one-shot function runs the same stream
 * with a single update.
 */
#include "update/blake2b.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace zemko::update {

// OpenSSL's BLAKE2b runs about twice as fast as libsodium's here, which matters for large updates.
struct Blake2bStream::Context {
  Context() : md(EVP_MD_CTX_new()) {
    if (md == nullptr || EVP_DigestInit_ex(md, EVP_blake2b512(), nullptr) != 1) {
      // The destructor does not run when a constructor throws, so the context is freed here;
      // freeing null does nothing.
      EVP_MD_CTX_free(md);
      throw std::runtime_error("BLAKE2b-512 is not available to verify the update");
    }
  }
  ~Context() { EVP_MD_CTX_free(md); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  EVP_MD_CTX* md;
};

Blake2bStream::Blake2bStream() : context_(std::make_unique<Context>()) {}
// Defaulted here and not in the header, because unique_ptr needs the complete Context to delete
// it. A moved-from stream has no context and may only be assigned to or destroyed.
Blake2bStream::~Blake2bStream() = default;
Blake2bStream::Blake2bStream(Blake2bStream&&) noexcept = default;
Blake2bStream& Blake2bStream::operator=(Blake2bStream&&) noexcept = default;

void Blake2bStream::update(std::string_view bytes) {
  EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

Blake2b512 Blake2bStream::finish() {
  Blake2b512 hash{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->md, hash.data(), &length);
  return hash;
}

Blake2b512 blake2b512(std::string_view bytes) {
  Blake2bStream stream;
  stream.update(bytes);
  return stream.finish();
}

}  // namespace zemko::update
