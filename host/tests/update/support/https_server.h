#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_pki.h"

namespace zemko::update::testing {

struct CannedResponse {
  int status = 200;
  // Each chunk leaves in a TLS record of its own, so the client receives it as one piece.
  std::vector<std::string> chunks;
  bool content_length = true;  // without it the body ends when the connection closes
};

struct ReceivedRequest {
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
};

// An HTTPS server on 127.0.0.1 with a certificate of the test authority; answers from a table of
// paths.
class HttpsServer {
 public:
  explicit HttpsServer(const TestPki& pki);
  ~HttpsServer();

  void serve(const std::string& path, CannedResponse response);
  std::string url(const std::string& path) const;
  std::vector<ReceivedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An HTTPS URL on a loopback port where nothing listens.
std::string unreachable_url(const std::string& path);

}  // namespace zemko::update::testing
