/*
 * Builds the server's TLS context, loading first the certificate chain and then the private key.
 * Each load runs as a callback inside use_file(), which turns an unreadable file or an error from
 * the TLS library into one runtime_error carrying a remedy for the operator.
 */
#include "http/tls_context.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zemko::http {
namespace {

namespace ssl = boost::asio::ssl;

// Runs `use` on the file a setting names. OpenSSL would not say that the file is missing or
// unreadable, so that is checked first.
template <typename Use>
void use_file(const char* setting, const std::string& file, const char* remedy, Use use) {
  std::string problem;
  if (std::FILE* readable = std::fopen(file.c_str(), "r")) {
    std::fclose(readable);
    try {
      // Success leaves here; both kinds of failure reach the throw below with problem filled in.
      return use();
    } catch (const boost::system::system_error& error) {
      problem = "not usable: " + error.code().message();
    }
  } else {
    problem = std::string("cannot be read: ") + std::strerror(errno);
  }
  throw std::runtime_error(std::string(setting) + " = " + file + ": " + problem + " (" + remedy +
                           ")");
}

}  // namespace

ssl::context make_tls_context(const Settings& settings) {
  ssl::context context(ssl::context::tls_server);
  context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  use_file("tls-cert", settings.tls_cert,
           "give a PEM certificate chain that the service's user can read",
           [&] { context.use_certificate_chain_file(settings.tls_cert); });
  // The key comes after the certificate because OpenSSL compares it with the one already loaded: a
  // key belonging to another certificate fails here and is reported under tls-key.
  use_file("tls-key", settings.tls_key,
           "give the PEM private key of tls-cert's certificate, readable by the service's user or "
           "passed as the systemd credential tls-key",
           [&] { context.use_private_key_file(settings.tls_key, ssl::context::pem); });
  return context;
}

}  // namespace zemko::http
