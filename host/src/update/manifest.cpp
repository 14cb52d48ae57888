/*
 * Turns a parsed JSON document into a Manifest, or into the text of the first problem met.
 * read_manifest takes the version, notes and publication date in turn, then either the `platforms`
 * map or the top-level url and signature. The small readers beneath it return a Result, and each
 * caller hands a failure up unchanged, so reading stops at the first bad field. On success exactly
 * one of `platforms` and `everywhere` is set, which select_target relies on.
 */
#include "update/manifest.h"

#include <nlohmann/json.hpp>

#include "update/rfc3339.h"

namespace zemko::update {
namespace {

using nlohmann::json;

// A missing field and an explicit null both give an empty optional, while a value of another type
// is a failure. Callers therefore test ok() first and only then whether there is a string. An
// empty string counts as present.
Result<std::optional<std::string>> optional_string(const json& object, const char* field) {
  auto found = object.find(field);
  if (found == object.end() || found->is_null()) return std::optional<std::string>{};
  if (!found->is_string()) {
    return Failure{std::string("invalid type for `") + field + "`: expected a string"};
  }
  return std::optional<std::string>{found->get<std::string>()};
}

// Adds one rule to optional_string: an absent or null field becomes a failure that names it.
Result<std::string> required_string(const json& object, const char* field) {
  auto value = optional_string(object, field);
  if (!value.ok()) return Failure{value.error()};
  if (!value.value()) return Failure{std::string("missing field `") + field + "`"};
  return *value.value();
}

// The platform URL must be absolute: a scheme followed by "://" and a host.
bool is_absolute_url(std::string_view url) {
  auto colon = url.find("://");
  if (colon == 0 || colon == std::string_view::npos || colon + 3 >= url.size()) return false;
  for (char c : url.substr(0, colon)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

Result<PlatformEntry> read_platform_entry(const json& entry) {
  if (!entry.is_object())
    return Failure{"invalid type for a `platforms` entry: expected an object"};
  auto url = required_string(entry, "url");
  if (!url.ok()) return Failure{url.error()};
  if (!is_absolute_url(url.value())) {
    return Failure{"invalid value for `url`: " + url.value() + " is not an absolute URL"};
  }
  auto signature = required_string(entry, "signature");
  if (!signature.ok()) return Failure{signature.error()};
  return PlatformEntry{url.value(), signature.value()};
}

// One malformed entry fails the whole manifest, even when it belongs to a platform this host never
// asks for. An empty object gives an empty map, which still counts as present.
Result<std::map<std::string, PlatformEntry>> read_platforms(const json& platforms) {
  if (!platforms.is_object()) return Failure{"invalid type for `platforms`: expected an object"};
  std::map<std::string, PlatformEntry> entries;
  for (const auto& [key, value] : platforms.items()) {
    auto entry = read_platform_entry(value);
    if (!entry.ok()) return Failure{entry.error()};
    entries.emplace(key, entry.value());
  }
  return entries;
}

// Goes through optional_string instead of required_string so that an absent field gets a message
// about the updater response.
Result<PlatformEntry> read_top_level_entry(const json& document) {
  auto url = optional_string(document, "url");
  if (!url.ok()) return Failure{url.error()};
  if (!url.value()) return Failure{"the `url` field was not set on the updater response"};
  auto signature = optional_string(document, "signature");
  if (!signature.ok()) return Failure{signature.error()};
  if (!signature.value())
    return Failure{"the `signature` field was not set on the updater response"};
  return PlatformEntry{*url.value(), *signature.value()};
}

Result<Semver> read_version(const json& document) {
  auto text = required_string(document, "version");
  if (!text.ok()) return Failure{text.error()};
  // Leading "v" letters are dropped before the strict parse, so "v1.2.3" reads as 1.2.3; the
  // failure text quotes the version as it was written.
  auto version = parse_semver(strip_leading_v(text.value()));
  if (!version)
    return Failure{"invalid value for `version`: " + text.value() + " is not a semantic version"};
  return *version;
}

Result<std::optional<std::string>> read_pub_date(const json& document) {
  auto pub_date = optional_string(document, "pub_date");
  // A failure and an absent date are both passed on as they are; only a real string reaches the
  // date check. The date stays text and is not converted.
  if (!pub_date.ok() || !pub_date.value()) return pub_date;
  if (auto problem = rfc3339_problem(*pub_date.value())) {
    return Failure{"invalid value for `pub_date`: " + *problem};
  }
  return pub_date;
}

}  // namespace

Result<Manifest> read_manifest(const json& document) {
  if (!document.is_object()) return Failure{"invalid type: expected a JSON object"};
  Manifest manifest;
  auto version = read_version(document);
  if (!version.ok()) return Failure{version.error()};
  manifest.version = version.value();
  auto notes = optional_string(document, "notes");
  if (!notes.ok()) return Failure{notes.error()};
  manifest.notes = notes.value().value_or("");
  auto pub_date = read_pub_date(document);
  if (!pub_date.ok()) return Failure{pub_date.error()};
  manifest.pub_date = pub_date.value();
  // A null `platforms` is treated like a missing one and falls through to the top-level fields.
  // Once the map is read, the function returns without looking at the top-level url and signature.
  if (auto platforms = document.find("platforms");
      platforms != document.end() && !platforms->is_null()) {
    auto entries = read_platforms(*platforms);
    if (!entries.ok()) return Failure{entries.error()};
    manifest.platforms = entries.value();
    return manifest;
  }
  auto everywhere = read_top_level_entry(document);
  if (!everywhere.ok()) return Failure{everywhere.error()};
  manifest.everywhere = everywhere.value();
  return manifest;
}

}  // namespace zemko::update
