/*
 * Publishes the running gateway's pid, address and version as a small JSON file, and takes it away
 * again if the pid in it still matches.
 */
#include "readiness_file.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace zemko::gateway {

namespace fs = std::filesystem;

void write_readiness_file(const fs::path& folder, const ReadinessRecord& record) {
  fs::create_directories(folder);
  nlohmann::json json = {{"pid", record.pid}, {"addr", record.addr}, {"version", record.version}};
  // The temporary file sits in the same folder so that the rename stays within one filesystem, and
  // the pid in its name keeps two starting gateways apart.
  auto temporary =
      folder / (std::string(kReadinessFileName) + "." + std::to_string(record.pid) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << json.dump() << '\n';
    // Closed before the check, so that a failed flush shows too.
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw fs::filesystem_error("cannot write", temporary,
                                 std::make_error_code(std::errc::io_error));
    }
  }
  fs::rename(temporary, folder / kReadinessFileName);
}

void remove_own_readiness_file(const fs::path& folder, long pid) {
  auto path = folder / kReadinessFileName;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions makes a missing or broken file a non-object, which is left alone.
  auto json = nlohmann::json::parse(text.str(), nullptr, false);
  if (json.is_object() && json.contains("pid") && json["pid"].is_number_integer() &&
      json["pid"].get<long>() == pid) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

}  // namespace zemko::gateway
