#pragma once

#include <string>
#include <string_view>

namespace zemko::gateway {

// Why the gateway does not run, kept in parts so that a page can word it in its own language;
// `message()` is the host's own (Chinese) wording.
struct GatewayFailure {
  enum class Kind {
    host_folder_unknown,  // detail: the system's reason
    not_in_place,         // detail: the folder the gateway belongs in
    portable_marker,      // detail: the system's reason
    launch_failed,        // detail: the system's reason
    not_ready,            // address
    exited,               // address, wait_status
  };

  Kind kind;
  std::string address;
  std::string detail;
  int wait_status = 0;

  static GatewayFailure host_folder_unknown(std::string reason);
  static GatewayFailure not_in_place(std::string folder);
  static GatewayFailure portable_marker(std::string reason);
  static GatewayFailure launch_failed(std::string reason);
  static GatewayFailure not_ready(std::string address);
  static GatewayFailure exited(std::string address, int wait_status);

  std::string message() const;

  bool operator==(const GatewayFailure&) const = default;
};

// The kind as the page names it: "not_in_place", "exited", ...
std::string_view kind_name(GatewayFailure::Kind kind);

}  // namespace zemko::gateway
