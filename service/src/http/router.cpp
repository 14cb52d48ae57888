/*
 * Finds the handler for a request by comparing path segments with the registered patterns in
 * order, then runs it and turns exceptions into error responses. add splits a pattern once and
 * stores it; dispatch splits the request's path, fills in the parameters and labels the response
 * with the pattern. The route list has no lock, so adding routes must be finished before requests
 * are dispatched from other threads.
 */
#include "http/router.hpp"

#include <cstdio>

#include "domain/failure.hpp"

namespace zemko::http {
namespace {

// Empty segments are skipped, so "/a//b/" equals "/a/b" and "/" has none. Stored patterns use
// std::string; a request's path uses views, which are valid only while that path is unchanged.
template <typename Segment>
std::vector<Segment> split_path(std::string_view path) {
  std::vector<Segment> segments;
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    const auto slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash);
  }
  return segments;
}

// "{}" has no name and counts as literal text.
bool is_parameter(const std::string& segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

bool matches(const std::vector<std::string>& pattern, const std::vector<std::string_view>& path) {
  if (pattern.size() != path.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (!is_parameter(pattern[i]) && pattern[i] != path[i]) return false;
  }
  return true;
}

std::map<std::string, std::string> parameters(const std::vector<std::string>& pattern,
                                              const std::vector<std::string_view>& path) {
  std::map<std::string, std::string> params;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (is_parameter(pattern[i])) {
      params.emplace(pattern[i].substr(1, pattern[i].size() - 2), path[i]);
    }
  }
  return params;
}

}  // namespace

void Router::add(std::string method, std::string_view pattern, Handler handler) {
  routes_.push_back({std::move(method), std::string(pattern), split_path<std::string>(pattern),
                     std::move(handler)});
}

Response Router::dispatch(Request& request) const {
  const auto path = split_path<std::string_view>(request.path);
  const Route* path_known = nullptr;
  for (const Route& route : routes_) {
    if (!matches(route.segments, path)) continue;
    // Remembers the first route whose path fits, whatever its method, to tell a 405 from a 404
    // after the loop.
    if (!path_known) path_known = &route;
    if (route.method != request.method) continue;
    // The first route to fit both path and method wins, so a literal pattern such as "/a/new" must
    // be added before "/a/{id}" to be reached.
    request.params = parameters(route.segments, path);
    Response response = run(route, request);
    response.route = route.pattern;
    return response;
  }
  Response refusal =
      path_known ? error_response(405, "invalid_request") : error_response(404, "not_found");
  refusal.route = path_known ? path_known->pattern : route_name::unmatched;
  return refusal;
}

Response Router::run(const Route& route, Request& request) {
  try {
    return route.handler(request);
  } catch (const Failure& failure) {
    return error_response(failure);
  } catch (const std::exception& error) {
    // The exception's text goes to the log only; the client gets just the internal_error code, and
    // the request id links the two.
    std::fprintf(stderr, "zemko-service: request %s (%s %s) failed: %s\n",
                 request.request_id.c_str(), request.method.c_str(), route.pattern.c_str(),
                 error.what());
    return error_response("internal_error");
  }
}

}  // namespace zemko::http
