#include "gateway/gateway_failure.h"

#include <gtest/gtest.h>

#include <csignal>

namespace zemko::gateway {
namespace {

// The host's own wording of each failure, as the status record and the log carry it.
TEST(GatewayFailure, HasTheHostsMessageForEachKind) {
  struct Case {
    GatewayFailure failure;
    std::string kind;
    std::string message;
  };
  const Case cases[] = {
      {GatewayFailure::host_folder_unknown("No such file or directory"), "host_folder_unknown",
       "取主程序目录失败: No such file or directory"},
      {GatewayFailure::not_in_place("/opt/zemko"), "not_in_place",
       "zemko-gateway 二进制未就位（找过 zemko-gateway / zemko-gateway-x86_64-unknown-linux-gnu）"
       "——请先构建 zemko-gateway（cmake --build build --target zemko-gateway），"
       "并把它放在 zemko-client 所在的目录：/opt/zemko"},
      {GatewayFailure::portable_marker("Permission denied"), "portable_marker",
       "写 .portable 失败: Permission denied"},
      {GatewayFailure::launch_failed("Exec format error"), "launch_failed",
       "拉起 gateway 失败: Exec format error"},
      {GatewayFailure::not_ready("127.0.0.1:5319"), "not_ready",
       "gateway 在 127.0.0.1:5319 上未就绪（超时）"},
      {GatewayFailure::exited("127.0.0.1:5319", 1 << 8), "exited",
       "gateway 在 127.0.0.1:5319 上退出（退出码 1）"},
      {GatewayFailure::exited("127.0.0.1:5318", SIGKILL), "exited",
       "gateway 在 127.0.0.1:5318 上退出（被信号 9 终止）"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kind_name(c.failure.kind), c.kind);
    EXPECT_EQ(c.failure.message(), c.message);
  }
}

}  // namespace
}  // namespace zemko::gateway
