/*
 * Makes a throwaway authority and a server certificate by running openssl three times: a
 * self-signed CA, a signing request with its own key, then the signed certificate. Later steps
 * read files written by earlier ones, so the order is fixed, and a failing step throws out of the
 * constructor.
 */
#include "support/test_pki.h"

namespace zemko::update::testing {

TestPki::TestPki() {
  const auto dir = dir_.path();
  const std::string openssl = ZEMKO_TEST_OPENSSL;
  // -nodes leaves the private keys unencrypted, so they load without a passphrase.
  const std::vector<std::string> ec_key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                        "-nodes"};
  std::vector<std::string> make_ca{openssl, "req", "-x509"};
  make_ca.insert(make_ca.end(), ec_key.begin(), ec_key.end());
  make_ca.insert(make_ca.end(),
                 {"-keyout", (dir / "ca.key").string(), "-out", ca_file().string(), "-days", "2",
                  "-subj", "/CN=Zemko update test authority", "-addext",
                  "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
  run_tool(make_ca);
  std::vector<std::string> make_request{openssl, "req"};
  make_request.insert(make_request.end(), ec_key.begin(), ec_key.end());
  make_request.insert(make_request.end(),
                      {"-keyout", server_key().string(), "-out", (dir / "server.csr").string(),
                       "-subj", "/CN=127.0.0.1"});
  run_tool(make_request);
  // A client that connects by address matches it against the IP entry here, so the CN in the
  // request is not enough.
  write_file(dir / "server.ext",
             "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:"
             "FALSE\nextendedKeyUsage=serverAuth\n");
  run_tool({openssl, "x509", "-req", "-in", (dir / "server.csr").string(), "-CA",
            ca_file().string(), "-CAkey", (dir / "ca.key").string(), "-CAcreateserial", "-out",
            server_certificate().string(), "-days", "2", "-extfile",
            (dir / "server.ext").string()});
}

}  // namespace zemko::update::testing
