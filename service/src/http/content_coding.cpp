/*
 * Works out from an Accept-Encoding text how much a client wants one coding, as a weight from 0 to
 * 1. The list is cut at commas and each element at semicolons; take_until shortens the view it is
 * given, so the loops end once nothing is left. The pieces are views into the caller's text, which
 * must outlive the call.
 */
#include "http/content_coding.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace zemko::http {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

// The text up to `separator` (all of it when there is none); `text` keeps what follows it.
std::string_view take_until(std::string_view& text, char separator) {
  const auto end = text.find(separator);
  const std::string_view taken = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  return taken;
}

// The weight of one element's parameters ("q=0.5"); 1 without a q parameter.
double weight_of(std::string_view parameters) {
  while (!parameters.empty()) {
    const std::string_view parameter = trimmed(take_until(parameters, ';'));
    if (parameter.size() < 2 || !same_ignoring_case(parameter.substr(0, 2), "q=")) continue;
    const std::string_view number = parameter.substr(2);
    double weight = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), weight);
    // The number must fill the whole value: "0.5x" stops early and weighs 0.
    if (error != std::errc() || end != number.data() + number.size()) return 0;
    // NaN parses as a number but fails both comparisons, so it becomes 0 too.
    return weight >= 0 && weight <= 1 ? weight : 0;
  }
  return 1;
}

}  // namespace

double coding_weight(std::string_view accept_encoding, std::string_view coding) {
  std::optional<double> named;
  std::optional<double> any;
  while (!accept_encoding.empty()) {
    std::string_view element = take_until(accept_encoding, ',');
    const std::string_view name = trimmed(take_until(element, ';'));
    // An empty element (as in "gzip,,br") names no coding.
    if (name.empty()) continue;
    if (same_ignoring_case(name, coding)) {
      named = weight_of(element);
    } else if (name == "*") {
      any = weight_of(element);
    }
  }
  // An entry naming the coding beats the wildcard wherever it stands, even at weight 0: "gzip;q=0,
  // *" gives 0 for gzip and 1 for br. With neither, the result is 0.
  return named.value_or(any.value_or(0));
}

}  // namespace zemko::http
