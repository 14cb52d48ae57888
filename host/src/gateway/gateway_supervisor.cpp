#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "gateway/gateway_state.h"
#include "gateway/launch_gateway.h"

namespace zemko::gateway {
namespace {

using Clock = std::chrono::steady_clock;

// The record of a failure, which is also logged.
GatewayInfo failed_with(GatewayFailure failure, const LogSink& log) {
  if (log) log("[gateway] " + failure.message());
  return GatewayInfo{"failed", std::nullopt, std::nullopt, std::move(failure)};
}

// Records the outcome of one start unless a stop came in between, and says where it now runs.
// A gateway that is not recorded, or that the new one replaces, is terminated once the lock is
// released.
std::optional<GatewayEndpoint> record_outcome(
    GatewayState& state, std::uint64_t generation,
    std::variant<LaunchedGateway, GatewayFailure> outcome) {
  std::optional<ChildProcess> dropped;
  std::optional<GatewayEndpoint> running;
  {
    std::lock_guard guard(state.lock);
    auto* launched = std::get_if<LaunchedGateway>(&outcome);
    if (state.generation != generation) {
      if (launched) dropped = std::move(launched->child);
    } else if (launched) {
      dropped = std::exchange(state.child, std::move(launched->child));
      running = GatewayEndpoint{*launched->info.web_addr, launched->api_key};
      state.info = std::move(launched->info);
      state.api_key = std::move(launched->api_key);
      state.last_port = launched->port;
    } else {
      state.info = failed_with(std::get<GatewayFailure>(outcome), state.options.log);
    }
  }
  if (dropped) dropped->terminate_and_wait();
  return running;
}

// Waits until the recorded gateway ends by itself, reaps it and records why, as a failure. Returns
// false when a stop came first.
bool wait_for_end(GatewayState& state, std::uint64_t generation) {
  while (true) {
    std::this_thread::sleep_for(state.options.watch_interval);
    std::lock_guard guard(state.lock);
    if (state.generation != generation || !state.child) return false;
    if (const auto status = state.child->exit_status()) {
      const std::string address = state.info.web_addr.value_or("");
      state.child.reset();
      state.api_key.clear();
      state.info = failed_with(GatewayFailure::exited(address, *status), state.options.log);
      return true;
    }
  }
}

// Sleeps for `delay` unless a stop comes first; then the record shows the next start. Returns
// whether to start.
bool wait_to_restart(GatewayState& state, std::uint64_t generation,
                     std::chrono::milliseconds delay) {
  const auto until = Clock::now() + delay;
  while (Clock::now() < until) {
    if (state.generation != generation) return false;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(state.options.watch_interval, until - Clock::now()));
  }
  std::lock_guard guard(state.lock);
  if (state.generation != generation) return false;
  state.info = GatewayInfo{};
  return true;
}

std::optional<int> last_port(GatewayState& state) {
  std::lock_guard guard(state.lock);
  return state.last_port;
}

// One start and what follows it: a gateway that ends by itself is started again after a back-off
// on the port it had, until a stop (the host's exit among them) changes the generation.
void supervise(const std::shared_ptr<GatewayState>& state, std::uint64_t generation) {
  const auto overtaken = [&] { return state->generation != generation; };
  auto delay = state->options.first_restart_delay;
  while (true) {
    std::optional<GatewayEndpoint> running;
    {
      std::lock_guard launching(state->launch_lock);
      if (overtaken()) return;
      const GatewayOutput output{state->standard_error, state->options.log};
      running = record_outcome(
          *state, generation, launch_gateway(state->options, output, overtaken, last_port(*state)));
    }
    if (!running) return;
    if (state->on_started) state->on_started(*running);
    const auto started = Clock::now();
    if (!wait_for_end(*state, generation)) return;
    if (Clock::now() - started >= state->options.steady_run)
      delay = state->options.first_restart_delay;
    if (!wait_to_restart(*state, generation, delay)) return;
    delay = std::min(delay * 2, state->options.last_restart_delay);
  }
}

}  // namespace

void start_gateway_in_background(std::shared_ptr<GatewayState> state) {
  const std::uint64_t generation = state->generation;
  std::thread([state, generation] { supervise(state, generation); }).detach();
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
    state.api_key.clear();
    state.info.status = "stopped";
  }
  std::lock_guard wait_for_launch(state.launch_lock);
}

GatewayInfo snapshot_gateway(GatewayState& state) {
  std::lock_guard guard(state.lock);
  return state.info;
}

std::optional<GatewayEndpoint> running_endpoint(GatewayState& state) {
  std::lock_guard guard(state.lock);
  if (!state.child || state.info.status != "running" || !state.info.web_addr) return std::nullopt;
  return GatewayEndpoint{*state.info.web_addr, state.api_key};
}

GatewayDiagnostics diagnose_gateway(GatewayState& state) {
  return {snapshot_gateway(state).error, state.standard_error->lines()};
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
