#pragma once

#include <algorithm>
#include <cstdint>

#include "store/records.hpp"

namespace zemko {

struct PageWindow {
  std::int64_t page = 1;
  std::int64_t total_pages = 1;
  std::int64_t offset = 0;
};

// A page beyond the last is served as the last page; an empty list has one (empty) page.
inline PageWindow page_window(PageRequest request, std::int64_t total) {
  PageWindow window;
  window.total_pages = std::max<std::int64_t>(1, (total + request.size - 1) / request.size);
  window.page = std::clamp<std::int64_t>(request.page, 1, window.total_pages);
  window.offset = (window.page - 1) * request.size;
  return window;
}

}  // namespace zemko
