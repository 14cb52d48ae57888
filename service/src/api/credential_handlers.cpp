// The credential of an AI account: set and replaced by the owner, never answered.
#include <sodium.h>

#include "api/json_input.hpp"
#include "api/routes.hpp"
#include "domain/credential_rules.hpp"
#include "domain/failure.hpp"

namespace zemko::api {
namespace {

// Both branches answer the same keys, with null for each detail while no credential is set, so a
// client can read one shape. Of the secret itself only the last four characters appear.
nlohmann::json credential_json(const CredentialRecord& record) {
  if (!record.set) {
    return {{"set", false},        {"kind", nullptr},  {"baseUrl", nullptr},
            {"lastFour", nullptr}, {"setAt", nullptr}, {"setBy", nullptr}};
  }
  return {{"set", true},
          {"kind", record.kind},
          {"baseUrl", record.base_url ? nlohmann::json(*record.base_url) : nlohmann::json()},
          {"lastFour", record.last_four},
          {"setAt", record.set_at},
          {"setBy", {{"id", record.set_by_id}, {"email", record.set_by_email}}}};
}

http::Response credential_response(const CredentialRecord& record) {
  return http::json_response(200, {{"credential", credential_json(record)}});
}

// An absent URL skips the check and stays empty; a URL that is given is checked before either
// branch of put_credential uses it.
std::optional<std::string> base_url_from(const JsonInput& input) {
  std::optional<std::string> url = input.optional_string("baseUrl");
  if (url) check_base_url(*url);
  return url;
}

http::Response read_credential(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  // No role check is needed to read: the scope confines a member to the accounts bound to it,
  // while owner and admins reach those of the whole team.
  return credential_response(
      context.credentials.credential(account_scope_of(caller), path_id(request)));
}

// With a secret: sets or replaces the credential. Without: only a base URL, and a secret bound to
// another URL is removed rather than sent elsewhere.
http::Response put_credential(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  // The role is checked before the path and the body are read, so a caller without the right
  // learns nothing about mistakes in either.
  permissions::require_credential_management(caller.role);
  const std::int64_t id = path_id(request);
  const JsonInput input = JsonInput::parse(request.body);
  const std::optional<std::string> base_url = base_url_from(input);
  std::optional<std::string> secret = input.optional_string("secret");
  // Without a secret the kind is not read at all, and an absent base URL is passed on as empty,
  // which is a request to repoint too and not a request without effect.
  if (!secret) {
    return credential_response(context.credentials.repoint_credential(caller.team_id, id, base_url,
                                                                      origin_of(request, caller)));
  }
  NewCredential credential;
  credential.kind = input.required_string("kind");
  check_credential_kind(credential.kind);
  // Kind and secret are both checked before anything is sealed, so a refused request leaves the
  // stored credential as it was.
  check_secret(*secret);
  credential.base_url = base_url;
  // The seal takes the team and account ids along with the secret. They must be the same ids that
  // set_credential gets below, or the sealed value would be tied to another account than the one
  // it is stored for.
  credential.sealed = context.keys.seal(*secret, SecretBinding{caller.team_id, id});
  credential.last_four = last_four(*secret);
  credential.set_by = caller.user_id;
  // Everything that needs the plain text, the seal and the last four characters, has to come
  // before this line. sodium_memzero is used because a compiler may drop an ordinary memset on a
  // string that is not read again.
  sodium_memzero(secret->data(), secret->size());
  return credential_response(context.credentials.set_credential(caller.team_id, id, credential,
                                                                origin_of(request, caller)));
}

http::Response delete_credential(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  // Removal has a permission check of its own, apart from the one for setting a credential, so the
  // two rights can differ by role.
  permissions::require_credential_removal(caller.role);
  context.credentials.remove_credential(caller.team_id, path_id(request),
                                        origin_of(request, caller));
  return http::json_response(200, {{"ok", true}});
}

}  // namespace

void add_credential_routes(http::Router& router, Context& context) {
  router.add("GET", "/api/v1/ai-accounts/{id}/credential", bound(context, read_credential));
  router.add("PUT", "/api/v1/ai-accounts/{id}/credential", bound(context, put_credential));
  router.add("DELETE", "/api/v1/ai-accounts/{id}/credential", bound(context, delete_credential));
}

}  // namespace zemko::api
