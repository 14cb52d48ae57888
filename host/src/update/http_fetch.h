#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update/blake2b.h"
#include "update/result.h"

namespace zemko::update {

struct HttpRequest {
  std::string url;
  std::string accept;
  std::string user_agent;
  // Empty: the system's trusted authorities. Otherwise the only authorities trusted (tests).
  std::string ca_bundle_file;
  bool https_only = true;
  // Also hash the body with BLAKE2b-512 as it arrives (a download whose signature is checked).
  bool hash_body = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // Set when the status arrived but the body could not be read to its end.
  std::optional<std::string> body_error;
  // The body's BLAKE2b-512, when the request asked for it.
  std::optional<Blake2b512> body_blake2b512;
};

// Called for every chunk of a successful (2xx) body as it arrives, with the `Content-Length` total
// when the response announced one.
using ChunkCallback =
    std::function<void(std::string_view chunk, std::optional<std::uint64_t> total)>;

// GET with certificate and host-name checks on; fails only when no status was received.
Result<HttpResponse> http_get(const HttpRequest& request, const ChunkCallback& on_chunk = {});

// "404 Not Found": the status code and its reason phrase.
std::string status_text(long status);

}  // namespace zemko::update
