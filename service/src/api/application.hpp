#pragma once

#include <optional>

#include "api/context.hpp"
#include "http/cors.hpp"
#include "http/router.hpp"
#include "http/static_files.hpp"

namespace zemko::api {

// The whole service behind the HTTP server: CORS, the API routes, and the web files at "/".
class Application {
 public:
  Application(const Settings& settings, Store& store, CredentialStore& credentials,
              const KeyRing& keys);
  http::Response handle(http::Request& request);
  // A read on the local database: microseconds of work that never waits.
  bool quick(const http::Request& request) const;

 private:
  http::Response dispatch(http::Request& request);

  Context context_;
  http::Router router_;
  http::Cors cors_;
  std::optional<http::StaticFiles> web_;
  bool local_database_;
};

}  // namespace zemko::api
