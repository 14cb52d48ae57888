#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/sign_in_throttle.hpp"
#include "store/ai_records.hpp"
#include "store/event_records.hpp"
#include "store/records.hpp"

namespace zemko {

// Called inside a store transaction with the record about to change; throws Failure to refuse.
using Authorize = std::function<void(const User& target)>;

// Everything the service keeps. Each operation is one transaction, every team-scoped one
// filtered by the caller's team, and a record of another team reads as Failure("not_found").
class Store {
 public:
  virtual ~Store() = default;

  // Sign-up: a main account with its new team, or with an invitation a member of the inviting
  // team (the invitation becomes used in the same transaction). email_taken, invalid_invite.
  virtual User register_account(const NewAccount& account, const NewSession& session,
                                const EventOrigin& origin) = 0;
  // The account an address signs in to: the one under its key, or, where addresses stored
  // earlier share the key, the one whose stored address is exactly `address` (trimmed).
  virtual std::optional<Credentials> find_credentials(const std::string& email_key,
                                                      const std::string& address) = 0;
  // Ids of the users whose addresses share a key, one list per key.
  virtual std::vector<std::vector<std::int64_t>> users_sharing_addresses() = 0;
  // Failed sign-ins to an address in one throttle scope (see throttle_scope).
  virtual std::optional<SignInFailures> sign_in_failures(const std::string& email_key,
                                                         const std::string& scope) = 0;
  // Counts one more; records that no longer matter are deleted on the way.
  virtual void note_sign_in_failure(const std::string& email_key, const std::string& scope,
                                    const std::optional<User>& account,
                                    const EventOrigin& origin) = 0;
  // Whether the client key `client` is among the latest addresses the user signed in from.
  virtual bool signed_in_before(std::int64_t user_id, const std::string& client) = 0;
  // Starts a session after a successful sign-in, unless the password changed since the hash it
  // matched was read (answers false then, and nothing changes): clears the client's failures,
  // remembers the client and records the sign-in time.
  virtual bool sign_in(const VerifiedSignIn& sign_in, const NewSession& session,
                       const EventOrigin& origin) = 0;
  virtual std::optional<Caller> find_session(const std::string& token_hash) = 0;
  virtual void end_session(const std::string& token_hash, const EventOrigin& origin) = 0;
  // New password: every session of the user ends and `session` becomes the only one.
  virtual void replace_password(std::int64_t user_id, const std::string& password_hash,
                                const NewSession& session, const EventOrigin& origin) = 0;
  virtual User find_user(std::int64_t user_id) = 0;
  virtual User set_display_name(std::int64_t user_id, const std::string& display_name) = 0;
  // Deletes the account; an owner's deletion closes the team: every member is disabled and
  // signed out.
  virtual void delete_account(std::int64_t user_id, const EventOrigin& origin) = 0;

  virtual PageOf<Member> list_members(std::int64_t team_id, PageRequest page) = 0;
  // All or nothing: email_taken when any address exists already.
  virtual std::vector<Member> create_members(std::int64_t team_id,
                                             const std::vector<NewMember>& members,
                                             const EventOrigin& origin) = 0;
  virtual void set_member_status(std::int64_t team_id, std::int64_t user_id,
                                 std::string_view status, const Authorize& authorize,
                                 const EventOrigin& origin) = 0;
  virtual void set_member_role(std::int64_t team_id, std::int64_t user_id, Role role,
                               const Authorize& authorize, const EventOrigin& origin) = 0;
  virtual void remove_member(std::int64_t team_id, std::int64_t user_id, const Authorize& authorize,
                             const EventOrigin& origin) = 0;

  // invite_limit_reached when the team already has `active_limit` active invitations.
  virtual Invite create_invite(const NewInvite& invite, std::int64_t active_limit,
                               const EventOrigin& origin) = 0;
  virtual std::vector<Invite> list_invites(std::int64_t team_id) = 0;
  // not_found, invite_already_used.
  virtual void revoke_invite(std::int64_t team_id, std::int64_t invite_id,
                             const EventOrigin& origin) = 0;
  // invalid_invite unless the invitation is active.
  virtual InvitePreview preview_invite(const InviteRef& invite) = 0;

  // AI accounts. Every per-account call reads an account outside `scope` as not_found.
  virtual PageOf<AiAccount> list_ai_accounts(const AiAccountScope& scope,
                                             const AiAccountFilter& filter, PageRequest page) = 0;
  // quota_exceeded when the team holds `quota` accounts already, the recycle bin included.
  virtual AiAccount create_ai_account(std::int64_t team_id, const AiAccountFields& fields,
                                      std::int64_t quota, const EventOrigin& origin) = 0;
  // account_trashed, revision_conflict.
  virtual AiAccount update_ai_account(std::int64_t team_id, std::int64_t id,
                                      const AiAccountFields& fields, std::int64_t expected_revision,
                                      const EventOrigin& origin) = 0;
  virtual void set_ai_account_pinned(std::int64_t team_id, std::int64_t id, bool pinned,
                                     const EventOrigin& origin) = 0;
  // group_not_found, account_trashed; no group takes the account out of its group.
  virtual AiAccount set_ai_account_group(std::int64_t team_id, std::int64_t id,
                                         std::optional<std::int64_t> group_id,
                                         const EventOrigin& origin) = 0;
  virtual void trash_ai_account(std::int64_t team_id, std::int64_t id,
                                const EventOrigin& origin) = 0;  // already_trashed
  virtual void restore_ai_account(std::int64_t team_id, std::int64_t id,
                                  const EventOrigin& origin) = 0;  // not_trashed
  // Only from the recycle bin (not_trashed); its binds go with it.
  virtual void purge_ai_account(std::int64_t team_id, std::int64_t id,
                                const EventOrigin& origin) = 0;
  virtual void launch_ai_account(const AiAccountScope& scope, std::int64_t id,
                                 const EventOrigin& origin) = 0;

  virtual PageOf<AiAccountGroup> list_groups(std::int64_t team_id, PageRequest page) = 0;
  // group_name_taken.
  virtual AiAccountGroup create_group(std::int64_t team_id, const std::string& name,
                                      const EventOrigin& origin) = 0;
  // group_not_found, revision_conflict, group_name_taken.
  virtual AiAccountGroup rename_group(std::int64_t team_id, std::int64_t id,
                                      const std::string& name, std::int64_t expected_revision,
                                      const EventOrigin& origin) = 0;
  // The group's accounts stay, ungrouped. group_not_found.
  virtual void delete_group(std::int64_t team_id, std::int64_t id, const EventOrigin& origin) = 0;

  virtual PageOf<AiAccountBind> list_binds(const BindFilter& filter, PageRequest page) = 0;
  // not_found (account or member outside the team), bind_exists.
  virtual AiAccountBind create_bind(std::int64_t team_id, std::int64_t ai_account_id,
                                    std::int64_t user_id, const EventOrigin& origin) = 0;
  virtual void delete_bind(std::int64_t team_id, std::int64_t id, const EventOrigin& origin) = 0;

  // Stores a batch of usage records and answers how many it stored and how many it ignored
  // because the user already has a record with their id; a retry under the same idempotency key
  // answers the first answer and stores nothing (idempotency_conflict when the body differs).
  virtual UsageOutcome report_usage(const UsageReport& report) = 0;
  // Stores several reports in one transaction, each as report_usage would, and answers their
  // outcomes in order: one commit for all. Any failure stores none of them.
  virtual std::vector<UsageOutcome> report_usage_together(
      const std::vector<UsageReport>& reports) = 0;
  virtual UsageSummary usage_summary(const UsageSpan& span) = 0;
  // The newest `limit` records of the span and the number of all of them.
  virtual UsagePage usage_records(const UsageSpan& span, std::int64_t limit) = 0;
  // The sums of every member's records of the span, from the team's buckets; usage_too_large.
  virtual TeamUsage team_usage(const TeamUsageQuery& query) = 0;

  // The team's event log (see event_log.hpp); events are written by the changes themselves.
  virtual EventPage list_events(const EventFilter& filter, const std::optional<EventCursor>& after,
                                std::int64_t limit) = 0;
  // Deletes up to `limit` events older than `cutoff`; answers how many it deleted.
  virtual std::int64_t prune_events(std::int64_t cutoff, std::int64_t limit) = 0;

  // Answers whether the database answers.
  virtual bool healthy() = 0;
  // Answers whether the database takes writes, as far as the last write told; while a lasting
  // refusal stands, checks again with a write of its own at most every few seconds.
  virtual bool takes_writes() = 0;

  // Runs `work`, which only reads, with all its operations in one read transaction.
  virtual void share_reads(const std::function<void()>& work) = 0;
};

}  // namespace zemko
