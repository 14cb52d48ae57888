// The bytes of a usage spool journal, as a crash, a full disk or damage may leave them. Reading
// never fails, stops within the bytes, and the records and done frames it gives are exactly the
// frames of the prefix it accepted, which read back the same once written again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "usage_spool/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zemko::usage_spool;
  if (size > 256 * 1024) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto contents = decode_journal(bytes);
  if (contents.valid_size > bytes.size()) std::abort();
  std::string again;
  for (const auto& record : contents.records) again += encode_record_frame(record);
  for (const auto& done : contents.done_frames) again += encode_done_frame(done);
  // A frame's text may spell a frame differently (spacing, key order); its meaning must hold.
  auto reread = decode_journal(again);
  if (reread.records != contents.records || reread.done_frames != contents.done_frames)
    std::abort();
  if (reread.valid_size != again.size()) std::abort();
  return 0;
}
