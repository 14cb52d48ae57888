/*
 * Joins the line and its break into one buffer first, so a single write followed by a flush sends
 * both.
 */
#include "update/log.h"

#include <cstdio>

namespace zemko::update {

void log_to_stderr(const std::string& line) {
  const std::string text = line + '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zemko::update
