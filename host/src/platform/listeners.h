#pragma once

#include <cstdint>
#include <string>

namespace zemko::platform {

// A page function registered for an event; held in the page's handles.
struct Listener {
  std::string event;
  std::uint64_t callback = 0;
  // An application event (app:listen) rather than one of the events facility.
  bool application = false;
};

}  // namespace zemko::platform
