/*
 * Checks which argument lists parse_command_line() turns into an endpoint, namely four fixed words
 * in their order and then one loopback address with a port, and that it gives none for the others.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace zemko::gateway {
namespace {

std::vector<std::string> with_addr(const std::string& addr) {
  return {"web", "--gateway", "--no-open", "--addr", addr};
}

TEST(CommandLine, AcceptsLoopbackAddresses) {
  struct Case {
    std::string addr;
    std::string address;
    unsigned short port;
  };
  const Case cases[] = {
      {"127.0.0.1:5317", "127.0.0.1", 5317},
      {"127.0.0.2:0", "127.0.0.2", 0},
      {"localhost:5319", "127.0.0.1", 5319},
      {"[::1]:65535", "::1", 65535},
  };
  for (const auto& c : cases) {
    auto endpoint = parse_command_line(with_addr(c.addr));
    ASSERT_TRUE(endpoint.has_value()) << c.addr;
    EXPECT_EQ(endpoint->address().to_string(), c.address);
    EXPECT_EQ(endpoint->port(), c.port);
  }
}

TEST(CommandLine, RefusesEverythingElse) {
  // The --addr= row has five arguments like a right one, so a check of the count alone would not
  // refuse it. 65536 is one past the last port, and ::1:5317 lacks the brackets that tell address
  // from port.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"web", "--gateway", "--no-open", "--addr"},
      {"web", "--gateway", "--no-open", "--addr", "127.0.0.1:5317", "--verbose"},
      {"web", "--no-open", "--gateway", "--addr", "127.0.0.1:5317"},
      {"serve", "--gateway", "--no-open", "--addr", "127.0.0.1:5317"},
      {"web", "--gateway", "--no-open", "--addr=127.0.0.1:5317", ""},
      with_addr("0.0.0.0:5317"),
      with_addr("192.168.1.4:5317"),
      with_addr("example.com:5317"),
      with_addr("127.0.0.1"),
      with_addr("127.0.0.1:"),
      with_addr("127.0.0.1:65536"),
      with_addr("127.0.0.1:-1"),
      with_addr("127.0.0.1:53x"),
      with_addr("::1:5317"),
      with_addr("[::]:5317"),
  };
  for (const auto& args : cases) {
    EXPECT_FALSE(parse_command_line(args).has_value()) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace zemko::gateway
