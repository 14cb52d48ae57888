// A minimal host for the exit tests: it supervises the gateway the way zemko-client does (start in
// the background, stop when it exits), searching the folder given as its only argument. It prints
// "<status> <gateway pid>" once the start has finished and exits when its standard input closes.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "gateway/gateway_state.h"

int main(int argc, char** argv) {
  using namespace zemko::gateway;
  if (argc != 2) return 2;
  auto state = std::make_shared<GatewayState>();
  state->options.host_folder = argv[1];
  start_gateway_in_background(state);
  while (snapshot_gateway(*state).status == "starting") {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int pid = -1;
  {
    std::lock_guard guard(state->lock);
    if (state->child) pid = state->child->pid();
  }
  std::cout << snapshot_gateway(*state).status << ' ' << pid << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  stop_gateway(*state);
  return 0;
}
