#pragma once

#include <brotli/encode.h>

#include <map>
#include <string>
#include <vector>

#include "app_context/asset_server.h"

namespace zemko::testing {

// A small in-memory web build, compressed the way the build step compresses it.
class AssetTableFixture {
 public:
  explicit AssetTableFixture(const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) {
      std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(content.size()) + 64);
      size_t size = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                            reinterpret_cast<const uint8_t*>(content.data()), &size, out.data());
      out.resize(size);
      paths_.push_back(path);
      compressed_.push_back(std::move(out));
    }
    for (size_t i = 0; i < paths_.size(); ++i) entries_.push_back({paths_[i], compressed_[i]});
    table_ = std::make_unique<AssetTable>(entries_);
  }

  const AssetTable& table() const { return *table_; }

 private:
  std::vector<std::string> paths_;
  std::vector<std::vector<unsigned char>> compressed_;
  std::vector<EmbeddedAsset> entries_;
  std::unique_ptr<AssetTable> table_;
};

inline const std::map<std::string, std::string>& sample_web_build() {
  static const std::map<std::string, std::string> files{
      {"index.html",
       "<!doctype html><html lang=\"zh-CN\"><body><div id=\"root\"></div></body></html>"},
      {"favicon.png", std::string("\x89PNG\r\n\x1a\n", 8) + "pixels"},
      {"assets/index-abc.js", "console.log('app')"},
      {"assets/index-abc.css", "body{margin:0}"},
      {"assets/路径.txt", "unicode name"},
      {"guide/index.html", "<!doctype html><p>guide</p>"},
      {"about.html", "<!doctype html><p>about</p>"},
  };
  return files;
}

}  // namespace zemko::testing
