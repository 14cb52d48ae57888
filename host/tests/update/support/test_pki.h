#pragma once

#include <filesystem>

#include "support/processes.h"

namespace zemko::update::testing {

// A certificate authority made for one test run, and a server certificate it issued for
// 127.0.0.1 and localhost.
class TestPki {
 public:
  TestPki();

  std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }
  std::filesystem::path server_certificate() const { return dir_.path() / "server.pem"; }
  std::filesystem::path server_key() const { return dir_.path() / "server.key"; }

 private:
  TempDir dir_;
};

}  // namespace zemko::update::testing
