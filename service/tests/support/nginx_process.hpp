#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace zemko::test {

// Debian's nginx on a free loopback port, balancing over service instances on loopback, with
// the configuration of the deployment example.
class NginxProcess {
 public:
  NginxProcess(const std::filesystem::path& dir, const std::vector<unsigned short>& upstreams);
  ~NginxProcess();
  NginxProcess(const NginxProcess&) = delete;
  NginxProcess& operator=(const NginxProcess&) = delete;

  unsigned short port() const { return port_; }

 private:
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

}  // namespace zemko::test
