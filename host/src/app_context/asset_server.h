#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zemko {

// One file of the embedded web client, Brotli-compressed.
struct EmbeddedAsset {
  std::string_view path;  // without the leading "/", e.g. "assets/index.js"
  std::span<const unsigned char> compressed;
};

// Lookup of embedded files by path; decompressed bytes are kept after the first request.
class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> assets);

  bool contains(const std::string& path) const;
  // The decompressed bytes of `path`; throws std::runtime_error on a corrupt entry.
  std::shared_ptr<const std::string> bytes(const std::string& path) const;

 private:
  std::map<std::string, std::span<const unsigned char>, std::less<>> compressed_;
  mutable std::mutex cache_lock_;
  mutable std::map<std::string, std::shared_ptr<const std::string>, std::less<>> cache_;
};

struct AssetResponse {
  std::shared_ptr<const std::string> body;
  std::string mime_type;
};

using MissLogger = std::function<void(const std::string& message)>;

// Turns the path of a request to the application origin into a table path and answers it;
// nullopt only when not even "index.html" exists.
std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path,
                                         const MissLogger& log_miss);

// Percent-decodes `text`; bytes that do not form valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// MIME type from the file's first bytes, then its extension.
std::string mime_type_for(std::string_view path, std::string_view content);

// The table compiled into the executable from the web client's build output.
const AssetTable& embedded_asset_table();

}  // namespace zemko
