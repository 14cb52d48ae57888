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
  Application(const Settings& settings, Store& store);
  http::Response handle(http::Request& request);

 private:
  http::Response dispatch(http::Request& request);

  Context context_;
  http::Router router_;
  http::Cors cors_;
  std::optional<http::StaticFiles> web_;
};

}  // namespace zemko::api
