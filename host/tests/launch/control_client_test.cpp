// Control calls that get no usable answer: nothing listens, or what answers is not the gateway.
#include "launch/control_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace zemko::launch {
namespace {

const std::string kKey = "00112233445566778899aabbccddeeff";

// A loopback listener on a free port that answers one connection with `answer`.
class OneAnswer {
 public:
  explicit OneAnswer(std::string answer) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    server_ = std::thread([this, answer = std::move(answer)] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char request[4096];
      (void)::recv(client, request, sizeof request, 0);
      for (std::size_t sent = 0; sent < answer.size();) {
        const auto wrote = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
      }
      ::close(client);
    });
  }
  ~OneAnswer() {
    ::shutdown(fd_, SHUT_RDWR);
    server_.join();
    ::close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
  std::thread server_;
};

std::string unreachable_message(const gateway::GatewayEndpoint& endpoint) {
  try {
    control_call(endpoint, "PUT", "/control/relay", Json{{"relayKey", "zrk_secret"}});
  } catch (const ControlUnreachable& error) {
    return error.what();
  }
  return "";
}

TEST(ControlCall, NothingListeningIsUnreachableAndTheMessageHoldsNoSecret) {
  std::string address;
  {
    OneAnswer closed("");  // a port that was free a moment ago, closed again
    address = closed.address();
  }
  const auto message = unreachable_message({address, kKey});
  EXPECT_TRUE(message.starts_with("gateway_not_running: ")) << message;
  EXPECT_EQ(message.find(kKey), std::string::npos);
  EXPECT_EQ(message.find("zrk_secret"), std::string::npos);
}

TEST(ControlCall, AnAnswerLongerThanTheGatewaysIsUnreachable) {
  const std::string body(kControlAnswerLimit + 1, 'x');
  OneAnswer oversized("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body);
  EXPECT_TRUE(unreachable_message({oversized.address(), kKey}).starts_with("gateway_not_running"));
}

TEST(ControlCall, AnAnswerWithoutJsonHasANullBody) {
  OneAnswer plain("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 5\r\n\r\nnope!");
  const auto answer = control_call({plain.address(), kKey}, "GET", "/control/relay");
  EXPECT_EQ(answer.status, 502);
  EXPECT_TRUE(answer.body.is_null());
}

}  // namespace
}  // namespace zemko::launch
