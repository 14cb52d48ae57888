#pragma once

#include <cctype>
#include <string>

namespace zemko::testing {

// A parameterised case's name from its fields: gtest takes letters, digits and underscores only.
inline std::string test_name(std::string text) {
  for (char& c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return text;
}

}  // namespace zemko::testing
