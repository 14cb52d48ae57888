#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace zemko::http {

// Serves the files of one folder (the built web client) at "/"; "/" answers index.html.
// A file may have Brotli ("NAME.br") and gzip ("NAME.gz") copies beside it, made by the build;
// the one the client accepts is sent in its place. Files named by their content (NAME-HASH.EXT)
// may be kept by caches for good; any other is checked again on every use.
class StaticFiles {
 public:
  explicit StaticFiles(const std::filesystem::path& root);
  // The file for a request path, or nothing when the path names no file inside the folder.
  std::optional<Response> serve(const std::string& path, std::string_view accept_encoding) const;

 private:
  // The path of `relative` when it names a regular file inside the folder.
  std::optional<std::filesystem::path> inside(const std::string& relative) const;

  std::filesystem::path root_;
};

}  // namespace zemko::http
