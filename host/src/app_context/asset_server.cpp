/*
 * Answers requests for the embedded web client. serve_asset decodes the request path, tries a
 * short series of table paths and takes the first that exists; AssetTable then decompresses that
 * file, or hands out the copy it cached earlier, and the MIME type is judged from the decompressed
 * bytes and the path that matched. The cache is the one state that changes after construction, and
 * a mutex guards it.
 */
#include "app_context/asset_server.h"

#include <brotli/decode.h>

#include <array>
#include <stdexcept>

namespace zemko {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence starting at `at`, or 0 when it is not one.
size_t utf8_sequence_length(const std::string& s, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned min_second = 0x80, max_second = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The second byte's range narrows for four leads: E0 and F0 would otherwise admit overlong
    // forms, ED the surrogates from U+D800, and F4 values above U+10FFFF.
    if (lead == 0xE0) min_second = 0xA0;
    if (lead == 0xED) max_second = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) min_second = 0x90;
    if (lead == 0xF4) max_second = 0x8F;
  } else {
    return 0;
  }
  // Must come before the continuation bytes are read, or a sequence cut off by the end of the text
  // would be read past its end.
  if (at + length > s.size()) return 0;
  if (byte(at + 1) < min_second || byte(at + 1) > max_second) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

// Replaces each maximal invalid part with U+FFFD, as a lossy UTF-8 conversion does.
std::string replace_invalid_utf8(const std::string& raw) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(raw.size());
  for (size_t at = 0; at < raw.size();) {
    const size_t length = utf8_sequence_length(raw, at);
    if (length == 0) {
      out += kReplacement;
      ++at;
    } else {
      out.append(raw, at, length);
      at += length;
    }
  }
  return out;
}

std::string decompress(std::span<const unsigned char> compressed) {
  std::string out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<uint8_t, 64 * 1024> chunk{};
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = chunk.size();
    uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    // The decoder lowers available_out by what it wrote: with 65,000 of 65,536 bytes still free,
    // 536 are appended.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // All input is supplied at once, so a decoder asking for more means a truncated asset, which is
  // refused like a damaged one.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    throw std::runtime_error("corrupt embedded asset");
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

AssetTable::AssetTable(std::span<const EmbeddedAsset> assets) {
  // Paths are copied but the compressed bytes are only referenced, so they must outlive the table.
  // For a duplicate path the first entry stays.
  for (const auto& asset : assets) compressed_.emplace(std::string(asset.path), asset.compressed);
}

bool AssetTable::contains(const std::string& path) const { return compressed_.contains(path); }

std::shared_ptr<const std::string> AssetTable::bytes(const std::string& path) const {
  // Held during decompression too, so simultaneous first requests for a file decompress it once,
  // while requests for other files wait.
  std::lock_guard guard(cache_lock_);
  if (auto cached = cache_.find(path); cached != cache_.end()) return cached->second;
  // An unknown path throws std::out_of_range here, hence the contains() check in serve_asset. A
  // failed decompression throws before anything is cached.
  auto decompressed = std::make_shared<const std::string>(decompress(compressed_.at(path)));
  cache_.emplace(path, decompressed);
  return decompressed;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An incomplete or non-hex escape stays as written: "100%" comes out unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      // For "%2F" this gives 2 * 16 + 15 = 47, a slash. The result is not decoded again, so
      // "%2541" ends as "%41".
      raw.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      raw.push_back(text[i]);
    }
  }
  // Validity is checked only after all escapes are decoded, since one character may span several:
  // "%C3%A9" is a single letter.
  return replace_invalid_utf8(raw);
}

std::string mime_type_for(std::string_view path, std::string_view content) {
  if (content.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (content.starts_with("GIF8")) return "image/gif";
  if (content.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (content.starts_with("wOF2")) return "font/woff2";
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kByExtension{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  // The comparison is case-sensitive, so "a.JS" without a known signature gets the generic type.
  for (const auto& [extension, mime] : kByExtension) {
    if (ends_with(path, extension)) return std::string(mime);
  }
  return "application/octet-stream";
}

std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path,
                                         const MissLogger& log_miss) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode_lossy(request_path);
  // The first character is dropped as the leading slash without being checked. "/" is already
  // empty here and becomes index.html.
  path = path.empty() ? "index.html" : path.substr(1);

  // "/settings" tries "settings", "settings.html", "settings/index.html" and finally "index.html",
  // so a path without a file still loads the client, with the type of the file served.
  for (const std::string& candidate :
       {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if (table.contains(candidate)) {
      auto body = table.bytes(candidate);
      return AssetResponse{body, mime_type_for(candidate, *body)};
    }
    // Called for each candidate that fails, even if a later one is served, so the logger must not
    // be an empty function.
    log_miss("asset not found: " + candidate);
  }
  return std::nullopt;
}

}  // namespace zemko
