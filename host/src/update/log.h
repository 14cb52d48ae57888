#pragma once

#include <functional>
#include <string>

namespace zemko::update {

// Receives one log line, without its line break.
using LogSink = std::function<void(const std::string& line)>;

// Writes the line and its line break to standard error in one piece.
void log_to_stderr(const std::string& line);

}  // namespace zemko::update
