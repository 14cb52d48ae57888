/*
 * Turns a request path into a response holding the bytes of a file below one root folder. The path
 * is resolved against the canonical root, checked to be a regular file still under it, then read
 * whole into memory, with its extension choosing the content type. A path that fails a check gives
 * an empty result, leaving the answer to the caller.
 */
#include "http/static_files.hpp"

#include <fstream>
#include <sstream>
#include <unordered_map>

namespace zemko::http {
namespace {

std::string content_type(const std::filesystem::path& file) {
  static const std::unordered_map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // The match is case-sensitive, so "logo.PNG" falls back to application/octet-stream.
  const auto found = types.find(file.extension().string());
  return found == types.end() ? "application/octet-stream" : found->second;
}

}  // namespace

StaticFiles::StaticFiles(const std::filesystem::path& root)
    : root_(std::filesystem::weakly_canonical(root)) {}

std::optional<Response> StaticFiles::serve(const std::string& path) const {
  const std::string relative = path == "/" ? "index.html" : path.substr(1);
  if (relative.empty() || relative.find('\0') != std::string::npos) return std::nullopt;
  // Resolve links and dot segments, then insist on staying inside the folder.
  std::error_code error;
  const auto file = std::filesystem::weakly_canonical(root_ / relative, error);
  if (error || !std::filesystem::is_regular_file(file, error)) return std::nullopt;
  // Compares whole path components: with root /srv/web, the file /srv/web2/a stops at "web2" and
  // is refused, though a plain string prefix would match.
  const auto [end, _] = std::mismatch(root_.begin(), root_.end(), file.begin(), file.end());
  if (end != root_.end()) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  Response response;
  response.body = content.str();
  response.content_type = content_type(file);
  return response;
}

}  // namespace zemko::http
