/*
 * Answers a request path with a file from one folder, or with nothing when no such file can be
 * served. The constructor resolves the folder once; serve() then passes the requested name, and
 * that name with each compression suffix, through inside(), which rejects whatever resolves to a
 * place outside. Type and cache headers come from the requested file, even when the body comes
 * from a compressed copy.
 */
#include "http/static_files.hpp"

#include <array>
#include <fstream>
#include <regex>
#include <sstream>
#include <unordered_map>

#include "http/content_coding.hpp"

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
  // The lookup is case-sensitive and sees just the last extension: app.js.map is looked up as .map
  // and falls back to octet-stream.
  const auto found = types.find(file.extension().string());
  return found == types.end() ? "application/octet-stream" : found->second;
}

// The build names what it may change by content: NAME-HASH.EXT with an 8-character hash.
bool named_by_content(const std::filesystem::path& file) {
  static const std::regex hashed(R"(.+-[A-Za-z0-9_-]{8}\.[A-Za-z0-9]+)");
  return std::regex_match(file.filename().string(), hashed);
}

std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  // An empty file sets the failbit on content here, yet str() still gives an empty string, so the
  // caller gets an empty body and not nullopt.
  content << in.rdbuf();
  return content.str();
}

struct Coding {
  const char* name;
  const char* suffix;
};
// In the order preferred when a client wants both as much.
constexpr std::array<Coding, 2> codings = {{{"br", ".br"}, {"gzip", ".gz"}}};

}  // namespace

StaticFiles::StaticFiles(const std::filesystem::path& root)
    : root_(std::filesystem::weakly_canonical(root)) {}

std::optional<std::filesystem::path> StaticFiles::inside(const std::string& relative) const {
  if (relative.empty() || relative.find('\0') != std::string::npos) return std::nullopt;
  // Resolve links and dot segments, then insist on staying inside the folder.
  std::error_code error;
  // An absolute name replaces root_ in this join: the request path //etc/hosts arrives as
  // /etc/hosts. The comparison below is what turns it away.
  const auto file = std::filesystem::weakly_canonical(root_ / relative, error);
  if (error || !std::filesystem::is_regular_file(file, error)) return std::nullopt;
  // Compares whole path components: with the root /srv/web, the file /srv/web-old/a.js differs at
  // the second one and is refused, where a string prefix test would accept it.
  const auto [end, _] = std::mismatch(root_.begin(), root_.end(), file.begin(), file.end());
  if (end != root_.end()) return std::nullopt;
  return file;
}

std::optional<Response> StaticFiles::serve(const std::string& path,
                                           std::string_view accept_encoding) const {
  const std::string relative = path == "/" ? "index.html" : path.substr(1);
  const auto file = inside(relative);
  if (!file) return std::nullopt;

  Response response;
  response.content_type = content_type(*file);
  response.headers.emplace_back("Cache-Control", named_by_content(*file)
                                                     ? "public, max-age=31536000, immutable"
                                                     : "no-cache");
  std::filesystem::path sent = *file;
  const char* sent_coding = nullptr;
  double best = 0;
  bool compressed_copies = false;
  for (const Coding& coding : codings) {
    const auto copy = inside(relative + coding.suffix);
    if (!copy) continue;
    compressed_copies = true;
    const double weight = coding_weight(accept_encoding, coding.name);
    // Strictly greater, so weight 0 selects no copy and a tie keeps the earlier coding. With 0.5
    // for br and 1 for gzip, gzip replaces br; with 1 for both, br stays.
    if (weight > best) {
      best = weight;
      sent = *copy;
      sent_coding = coding.name;
    }
  }
  // A cache must keep the answers to clients that accept different codings apart.
  if (compressed_copies) add_vary(response, "Accept-Encoding");
  auto body = read_file(sent);
  if (!body) return std::nullopt;
  if (sent_coding) response.headers.emplace_back("Content-Encoding", sent_coding);
  response.body = std::move(*body);
  return response;
}

}  // namespace zemko::http
