#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cdp_server/pending_evaluations.h"
#include "gateway/gateway_state.h"
#include "launch/launch_session.h"
#include "app_context/app_context.h"
#include "app_context/permissions.h"
#include "usage_delivery/usage_delivery.h"

namespace zemko {

using Json = nlohmann::ordered_json;

struct BridgeCall {
  std::string command;
  Json args = Json::object();
  CallerInfo caller;
};

// A call's result, or the error text the page's promise is rejected with. A pending outcome is
// settled later by a message to the page that names `pending`.
struct BridgeOutcome {
  bool ok = false;
  Json value;
  std::string error;
  std::optional<std::uint64_t> pending;

  static BridgeOutcome success(Json value) { return {true, std::move(value), {}, {}}; }
  static BridgeOutcome failure(std::string error) { return {false, nullptr, std::move(error), {}}; }
  static BridgeOutcome later(std::uint64_t token) { return {true, nullptr, {}, token}; }
};

// A document that can receive host messages (listener calls, settled pending calls).
struct PageSink {
  std::uint64_t page = 0;
  std::string window_label;
  std::function<void(const Json& message)> deliver;
};

// The granted facility commands; the window shell's platform layer provides them.
class FacilityHost {
 public:
  virtual ~FacilityHost() = default;
  virtual BridgeOutcome run(const BridgeCall& call) = 0;
  virtual void page_opened(PageSink sink) = 0;
  // Releases everything the document held.
  virtual void page_closed(std::uint64_t page) = 0;
};

// The page-to-host command bridge: checks the caller, then runs the program's own commands or
// the granted facility commands this build carries.
class Bridge {
 public:
  // `debug_port_open`: the start-up decision opened the web view's DevTools port.
  Bridge(const AppContext& context, std::shared_ptr<gateway::GatewayState> gateway,
         bool debug_port_open = false);

  // Registered at the end of the setup hook; `cdp_result` fails until then.
  void register_pending_evaluations(std::shared_ptr<cdp::PendingEvaluations> pending);

  // The usage commands fail until it is registered.
  void register_usage_delivery(std::shared_ptr<usage_delivery::UsageDelivery> delivery);

  // The launch commands fail until it is registered.
  void register_launch(std::shared_ptr<launch::LaunchSession> launch);

  // Without them, every facility command answers that it is not available.
  void register_facilities(std::shared_ptr<FacilityHost> facilities);

  BridgeOutcome invoke(const BridgeCall& call);

  // A new document of a window's page exists / is gone.
  void page_opened(PageSink sink);
  void page_closed(std::uint64_t page);

 private:
  BridgeOutcome run_own_command(const BridgeCall& call);
  BridgeOutcome run_usage_command(const BridgeCall& call);
  BridgeOutcome run_launch_command(const BridgeCall& call);
  BridgeOutcome run_facility_command(const BridgeCall& call);

  const AppContext& context_;
  std::shared_ptr<gateway::GatewayState> gateway_;
  std::shared_ptr<cdp::PendingEvaluations> pending_;
  std::shared_ptr<usage_delivery::UsageDelivery> usage_;
  std::shared_ptr<launch::LaunchSession> launch_;
  std::shared_ptr<FacilityHost> facilities_;
  bool debug_port_open_;
};

Json gateway_info_json(const gateway::GatewayInfo& info);
// `error`: the parts of the record's error, {kind, address, exit_code, signal, detail}, or null;
// `standard_error`: the last lines the gateways wrote there, masked.
Json gateway_diagnostics_json(const gateway::GatewayDiagnostics& diagnostics);
// A batch as the page uploads it: `records` is what the service's usage records route takes.
Json usage_batch_json(const usage_spool::Batch& batch);

}  // namespace zemko
