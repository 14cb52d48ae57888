#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "store/event_records.hpp"

namespace zemko::api {

nlohmann::json event_json(const Event& event);

// The header line of the CSV export, and one event's line.
std::string event_csv_header();
std::string event_csv_line(const Event& event);

// A CSV cell, quoted; a cell that a spreadsheet would read as a formula (starting with =, +, -,
// @, tab or CR) is prefixed with an apostrophe so that it stays text.
std::string csv_cell(std::string_view text);

}  // namespace zemko::api
