// The lists' JSON writer against nlohmann on untrusted text: any bytes (a member's name, an
// account's address) come out as the same bytes nlohmann writes, bad UTF-8 included.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http/json_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string written;
  zemko::http::JsonWriter writer(written);
  writer.begin_object();
  writer.field("name", text);
  writer.field("tags", std::vector<std::string>{text, text});
  writer.end_object();
  const nlohmann::json expected = {{"name", text}, {"tags", {text, text}}};
  if (written != expected.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {
    std::abort();
  }
  return 0;
}
