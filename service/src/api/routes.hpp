/*
 * Joins the resources' handlers to the router. A handler is a plain function of the context and
 * the request; `bound` turns it into the one-argument callable that a route holds, and the
 * functions declared below take the router and the context to register routes that way.
 */
#pragma once

#include "api/context.hpp"
#include "http/router.hpp"

namespace zemko::api {

using ContextHandler = http::Response (*)(Context&, http::Request&);

// The context is captured by reference, so it must outlive the router that holds the handler; the
// function pointer is copied.
inline http::Handler bound(Context& context, ContextHandler handler) {
  return [&context, handler](http::Request& request) { return handler(context, request); };
}

// Each resource registers its own endpoints.
void add_auth_routes(http::Router& router, Context& context);
void add_member_routes(http::Router& router, Context& context);
void add_invite_routes(http::Router& router, Context& context);
void add_team_routes(http::Router& router, Context& context);
void add_ai_account_routes(http::Router& router, Context& context);
void add_group_routes(http::Router& router, Context& context);
void add_bind_routes(http::Router& router, Context& context);
void add_usage_routes(http::Router& router, Context& context);
void add_credential_routes(http::Router& router, Context& context);
void add_relay_key_routes(http::Router& router, Context& context);
void add_budget_routes(http::Router& router, Context& context);
void add_event_routes(http::Router& router, Context& context);

}  // namespace zemko::api
