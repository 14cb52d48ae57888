#include "gateway/gateway_failure.h"

#include <sys/wait.h>

#include <utility>

#include "gateway/launch_gateway.h"

namespace zemko::gateway {
namespace {

using Kind = GatewayFailure::Kind;

// Names what this platform needs: the gateway in the folder of zemko-client itself.
std::string not_in_place_message(const std::string& folder) {
  std::string names;
  for (const char* name : kCandidateNames)
    names += (names.empty() ? "" : " / ") + std::string(name);
  return "zemko-gateway 二进制未就位（找过 " + names +
         "）——请先构建 zemko-gateway（cmake --build build --target zemko-gateway），"
         "并把它放在 zemko-client 所在的目录：" +
         folder;
}

std::string ended_message(const std::string& address, int status) {
  const std::string how = WIFSIGNALED(status)
                              ? "被信号 " + std::to_string(WTERMSIG(status)) + " 终止"
                              : "退出码 " + std::to_string(WEXITSTATUS(status));
  return "gateway 在 " + address + " 上退出（" + how + "）";
}

}  // namespace

GatewayFailure GatewayFailure::host_folder_unknown(std::string reason) {
  return {Kind::host_folder_unknown, {}, std::move(reason)};
}

GatewayFailure GatewayFailure::not_in_place(std::string folder) {
  return {Kind::not_in_place, {}, std::move(folder)};
}

GatewayFailure GatewayFailure::portable_marker(std::string reason) {
  return {Kind::portable_marker, {}, std::move(reason)};
}

GatewayFailure GatewayFailure::launch_failed(std::string reason) {
  return {Kind::launch_failed, {}, std::move(reason)};
}

GatewayFailure GatewayFailure::not_ready(std::string address) {
  return {Kind::not_ready, std::move(address), {}};
}

GatewayFailure GatewayFailure::exited(std::string address, int wait_status) {
  return {Kind::exited, std::move(address), {}, wait_status};
}

std::string GatewayFailure::message() const {
  switch (kind) {
    case Kind::host_folder_unknown:
      return "取主程序目录失败: " + detail;
    case Kind::not_in_place:
      return not_in_place_message(detail);
    case Kind::portable_marker:
      return "写 .portable 失败: " + detail;
    case Kind::launch_failed:
      return "拉起 gateway 失败: " + detail;
    case Kind::not_ready:
      return "gateway 在 " + address + " 上未就绪（超时）";
    case Kind::exited:
      return ended_message(address, wait_status);
  }
  return {};
}

std::string_view kind_name(GatewayFailure::Kind kind) {
  switch (kind) {
    case Kind::host_folder_unknown:
      return "host_folder_unknown";
    case Kind::not_in_place:
      return "not_in_place";
    case Kind::portable_marker:
      return "portable_marker";
    case Kind::launch_failed:
      return "launch_failed";
    case Kind::not_ready:
      return "not_ready";
    case Kind::exited:
      return "exited";
  }
  return {};
}

}  // namespace zemko::gateway
