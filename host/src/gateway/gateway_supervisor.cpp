#include <thread>
#include <utility>

#include "gateway/gateway_state.h"
#include "gateway/launch_gateway.h"

namespace zemko::gateway {
namespace {

// Records the outcome of one start unless a stop came in between. A gateway that is not recorded,
// or that the new one replaces, is terminated once the lock is released.
void record_outcome(GatewayState& state, std::uint64_t generation,
                    std::variant<LaunchedGateway, std::string> outcome) {
  std::optional<ChildProcess> dropped;
  {
    std::lock_guard guard(state.lock);
    auto* launched = std::get_if<LaunchedGateway>(&outcome);
    if (state.generation != generation) {
      if (launched) dropped = std::move(launched->child);
    } else if (launched) {
      dropped = std::exchange(state.child, std::move(launched->child));
      state.info = std::move(launched->info);
    } else {
      state.info =
          GatewayInfo{"failed", std::nullopt, std::nullopt, std::get<std::string>(outcome)};
    }
  }
  if (dropped) dropped->terminate_and_wait();
}

}  // namespace

void start_gateway_in_background(std::shared_ptr<GatewayState> state) {
  const std::uint64_t generation = state->generation;
  std::thread([state, generation] {
    std::lock_guard launching(state->launch_lock);
    const auto overtaken = [&] { return state->generation != generation; };
    if (overtaken()) return;
    record_outcome(*state, generation, launch_gateway(state->options, overtaken));
  }).detach();
}

bool start_first_gateway(std::shared_ptr<GatewayState> state) {
  if (state->generation != 0) return false;
  start_gateway_in_background(std::move(state));
  return true;
}

void stop_gateway(GatewayState& state) {
  {
    std::lock_guard guard(state.lock);
    ++state.generation;
    if (auto child = std::exchange(state.child, std::nullopt)) child->terminate_and_wait();
    state.info.status = "stopped";
  }
  std::lock_guard wait_for_launch(state.launch_lock);
}

GatewayInfo snapshot_gateway(GatewayState& state) {
  std::lock_guard guard(state.lock);
  return state.info;
}

GatewayInfo restart_gateway(std::shared_ptr<GatewayState> state) {
  stop_gateway(*state);
  {
    std::lock_guard guard(state->lock);
    state->info = GatewayInfo{};
  }
  start_gateway_in_background(state);
  return GatewayInfo{};
}

}  // namespace zemko::gateway
