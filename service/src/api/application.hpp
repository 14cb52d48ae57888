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
              BudgetStore& budgets, const KeyRing& keys);
  http::Response handle(http::Request& request);
  // A CORS preflight or the health and readiness probes: microseconds of work that reads no one's
  // data, answered beside the handlers so that it never waits behind them.
  bool quick(const http::Request& request) const;

 private:
  http::Response dispatch(http::Request& request);

  Context context_;
  http::Router router_;
  http::Cors cors_;
  std::optional<http::StaticFiles> web_;
};

}  // namespace zemko::api
