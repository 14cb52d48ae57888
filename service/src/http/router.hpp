#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/message.hpp"

namespace zemko::http {

using Handler = std::function<Response(Request&)>;

// Maps method + path pattern to a handler. Patterns are literal segments and {name} segments,
// which capture one path segment into Request::params.
class Router {
 public:
  void add(std::string method, std::string_view pattern, Handler handler);
  // Runs the matching handler; a Failure becomes its error response, any other exception a 500.
  Response dispatch(Request& request) const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<std::string> segments;
    Handler handler;
  };
  static Response run(const Route& route, Request& request);

  std::vector<Route> routes_;
};

}  // namespace zemko::http
