// zemko-gateway: the local gateway that the desktop host starts on a loopback port.
#include <unistd.h>

#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <iostream>
#include <vector>

#include "command_line.h"
#include "data_folder.h"
#include "http_server.h"
#include "readiness_file.h"
#include "usage_spool/spool.h"
#include "usage_writer.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace zemko::gateway;
using zemko::usage_spool::Spool;

std::string format_endpoint(const asio::ip::tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  auto host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

// Blocks in io.run() until a signal stops the loop. The locals are destroyed in reverse order, so
// the server goes before the proxy it refers to, and the writer before the spool.
int serve(const asio::ip::tcp::endpoint& endpoint, const std::string& api_key,
          const fs::path& data_folder, Upstreams upstreams) {
  long pid = static_cast<long>(::getpid());
  fs::create_directories(data_folder);
  // Before the writer: a call's `kept` posts to it until the writer has drained its queue.
  asio::io_context io;
  Spool spool(data_folder);
  UsageWriter usage_writer(spool);
  ProxyContext proxy(std::move(upstreams));
  proxy.keep_record = [&usage_writer](UsageRecord record, std::function<void()> kept) {
    usage_writer.keep(std::move(record), std::move(kept));
  };
  // The address starts empty because the real port is known only once the constructor has bound
  // the socket; set_addr fills it in before start() lets any request be accepted.
  HttpServer server(io, endpoint, GatewayIdentity{api_key, "", pid, ZEMKO_GATEWAY_VERSION}, proxy);
  auto addr = format_endpoint(server.local_endpoint());
  server.set_addr(addr);
  // Installed before gateway.json appears, so a stop request never leaves the file behind.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  // Capturing the locals by reference holds because handlers run only inside io.run(), which
  // returns before serve's frame ends.
  signals.async_wait([&](const boost::system::error_code&, int) {
    server.stop();
    remove_own_readiness_file(data_folder, pid);
    io.stop();
  });
  server.start();
  write_readiness_file(data_folder, {pid, addr, ZEMKO_GATEWAY_VERSION});
  std::cout << "zemko-gateway " << ZEMKO_GATEWAY_VERSION << " listening on " << addr << std::endl;
  io.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto endpoint = parse_command_line(args);
  if (!endpoint) {
    std::cerr << kUsage << '\n';
    return 2;
  }
  auto api_key = process_environment("VOSTEK_API_KEY");
  if (!api_key || api_key->empty()) {
    std::cerr << "zemko-gateway: VOSTEK_API_KEY is not set, refusing to start\n";
    return 1;
  }
  // When the link cannot be read the path is simply empty, and the folder must then come from the
  // environment.
  std::error_code ignored;
  auto data_folder =
      gateway_data_folder(fs::read_symlink("/proc/self/exe", ignored), process_environment);
  if (!data_folder) {
    std::cerr << "zemko-gateway: no data folder (neither portable mode nor HOME)\n";
    return 1;
  }
  // Covers an unusable upstream variable, a failed bind and a failed readiness file alike: each
  // ends as one line on stderr and exit code 1, while 2 is kept for a bad command line.
  try {
    return serve(*endpoint, *api_key, *data_folder,
                 upstreams_from_environment(process_environment));
  } catch (const std::exception& error) {
    std::cerr << "zemko-gateway: " << error.what() << '\n';
    return 1;
  }
}
