#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "http/message.hpp"

namespace zemko::http {

// Serves the files of one folder (the built web client) at "/"; "/" answers index.html.
class StaticFiles {
 public:
  explicit StaticFiles(const std::filesystem::path& root);
  // The file for a request path, or nothing when the path names no file inside the folder.
  std::optional<Response> serve(const std::string& path) const;

 private:
  std::filesystem::path root_;
};

}  // namespace zemko::http
