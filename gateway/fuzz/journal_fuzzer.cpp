// The bytes of a usage spool journal, as a crash, a full disk or damage may leave them. Reading
// never fails, stops within the bytes, and the records it gives are exactly the frames of the
// prefix it accepted, which read back the same once written again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "spool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256 * 1024) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto contents = zemko::gateway::decode_journal(bytes);
  if (contents.valid_size > bytes.size()) std::abort();
  std::string again;
  for (const auto& record : contents.records) again += zemko::gateway::encode_frame(record);
  // A frame's text may spell a record differently (spacing, key order); its meaning must hold.
  if (zemko::gateway::decode_journal(again).records != contents.records) std::abort();
  return 0;
}
