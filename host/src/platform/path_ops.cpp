/*
 * Works on POSIX paths as plain text. normalize does the central work: it splits a path into
 * segments and rebuilds it, and join and resolve assemble their parts and pass the result through
 * it. dirname, basename and extname cut the text directly once trailing separators are dropped,
 * and do not resolve "." or "..".
 */
#include "platform/path_ops.h"

namespace zemko::platform::paths {
namespace {

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    // With no separator left, find gives npos and min turns it into the size, so the last part is
    // taken and `start` passes the end. Empty parts, as in "a//b", are skipped.
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The path without trailing separators; "/" stays "/".
std::string_view trim_trailing(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> kept;
  for (std::string_view part : segments(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // ".." removes the part before it, unless that is a ".." that was kept. With nothing to
      // remove it stays in a relative path and is dropped from an absolute one: "a/../../b" gives
      // "../b", "/../b" gives "/b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(part);
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  if (out.empty()) return absolute ? "/" : (trailing ? "./" : ".");
  if (trailing && out != "/") out += '/';
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view base) {
  std::string resolved;
  // Stops at the first absolute path, so `base` is used only when no part is one: "/a", "b", "/c",
  // "d" gives "/c/d".
  for (auto part = parts.rbegin(); part != parts.rend() && !is_absolute(resolved); ++part) {
    if (part->empty()) continue;
    resolved = resolved.empty() ? *part : *part + "/" + resolved;
  }
  if (!is_absolute(resolved)) resolved = std::string(base) + "/" + resolved;
  return std::string(trim_trailing(normalize(resolved)));
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = trim_trailing(path);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(trim_trailing(path.substr(0, slash)));
}

std::string basename(std::string_view path, std::optional<std::string_view> suffix) {
  path = trim_trailing(path);
  if (path == "/") return "";
  const std::size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (suffix && !suffix->empty() && base.size() > suffix->size() && base.ends_with(*suffix)) {
    base.remove_suffix(suffix->size());
  }
  return std::string(base);
}

std::string extname(std::string_view path) {
  const std::string base = basename(path);
  const std::size_t dot = base.rfind('.');
  // A last dot at 0 covers names such as ".profile" and "."; in ".." it is at 1, so that name
  // needs a test of its own.
  if (dot == std::string::npos || dot == 0 || base == "..") return "";
  return base.substr(dot);
}

}  // namespace zemko::platform::paths
