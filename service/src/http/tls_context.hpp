#pragma once

#include <boost/asio/ssl/context.hpp>

#include "config.hpp"

namespace zemko::http {

// The server's TLS context (TLS 1.2 and later) with the certificate chain and key that the
// settings name. A file that cannot be read or used stops the start with std::runtime_error,
// which names the setting, the file, what is wrong and what to do.
boost::asio::ssl::context make_tls_context(const Settings& settings);

}  // namespace zemko::http
