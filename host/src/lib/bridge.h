#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cdp_server/pending_evaluations.h"
#include "gateway/gateway_state.h"
#include "lib/app_context.h"
#include "lib/permissions.h"

namespace zemko {

using Json = nlohmann::ordered_json;

struct BridgeCall {
  std::string command;
  Json args = Json::object();
  CallerInfo caller;
};

// A call's result, or the error text the page's promise is rejected with.
struct BridgeOutcome {
  bool ok = false;
  Json value;
  std::string error;

  static BridgeOutcome success(Json value) { return {true, std::move(value), {}}; }
  static BridgeOutcome failure(std::string error) { return {false, nullptr, std::move(error)}; }
};

// The page-to-host command bridge: checks the caller, then runs the program's own commands or
// the granted facility commands this build carries.
class Bridge {
 public:
  // `debug_port_open`: the start-up decision opened the web view's DevTools port.
  Bridge(const AppContext& context, std::shared_ptr<gateway::GatewayState> gateway,
         std::string framework_version, bool debug_port_open = false);

  // Registered at the end of the setup hook; `cdp_result` fails until then.
  void register_pending_evaluations(std::shared_ptr<cdp::PendingEvaluations> pending);

  BridgeOutcome invoke(const BridgeCall& call);

 private:
  BridgeOutcome run_own_command(const BridgeCall& call);
  BridgeOutcome run_facility_command(const BridgeCall& call) const;

  const AppContext& context_;
  std::shared_ptr<gateway::GatewayState> gateway_;
  std::shared_ptr<cdp::PendingEvaluations> pending_;
  std::string framework_version_;
  bool debug_port_open_;
};

Json gateway_info_json(const gateway::GatewayInfo& info);

}  // namespace zemko
