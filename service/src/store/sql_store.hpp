/*
 * Runs its work through one borrowed database and keeps no other state, so results depend on the
 * tables alone. A usage call opens one transaction and fills its answer inside it. Reports insert
 * records first and gather what they add in memory, then write the bucket rows and budget months
 * at the end of that same transaction. Totals are later read from those buckets, not from the
 * records, so a record stored without its buckets would be missing from every sum.
 */
#pragma once

#include "db/database.hpp"
#include "store/store.hpp"

namespace zemko {

// The Store on a SQL database. The statements are written for both backends (SQLite and
// PostgreSQL), so a backend is a db::Database implementation.
class SqlStore final : public Store {
 public:
  // Keeps a reference and copies nothing, so the database must outlive the store.
  explicit SqlStore(db::Database& database) : database_(database) {}

  User register_account(const NewAccount& account, const NewSession& session,
                        const EventOrigin& origin) override;
  std::optional<Credentials> find_credentials(const std::string& email_key,
                                              const std::string& address) override;
  std::vector<std::vector<std::int64_t>> users_sharing_addresses() override;
  std::optional<SignInFailures> sign_in_failures(const std::string& email_key,
                                                 const std::string& scope) override;
  void note_sign_in_failure(const std::string& email_key, const std::string& scope,
                            const std::optional<User>& account, const EventOrigin& origin) override;
  bool signed_in_before(std::int64_t user_id, const std::string& client) override;
  bool sign_in(const VerifiedSignIn& sign_in, const NewSession& session,
               const EventOrigin& origin) override;
  std::optional<Caller> find_session(const std::string& token_hash) override;
  void end_session(const std::string& token_hash, const EventOrigin& origin) override;
  void replace_password(std::int64_t user_id, const std::string& password_hash,
                        const NewSession& session, const EventOrigin& origin) override;
  User find_user(std::int64_t user_id) override;
  User set_display_name(std::int64_t user_id, const std::string& display_name) override;
  void delete_account(std::int64_t user_id, const EventOrigin& origin) override;

  PageOf<Member> list_members(std::int64_t team_id, PageRequest page) override;
  std::vector<Member> create_members(std::int64_t team_id, const std::vector<NewMember>& members,
                                     const EventOrigin& origin) override;
  void set_member_status(std::int64_t team_id, std::int64_t user_id, std::string_view status,
                         const Authorize& authorize, const EventOrigin& origin) override;
  void set_member_role(std::int64_t team_id, std::int64_t user_id, Role role,
                       const Authorize& authorize, const EventOrigin& origin) override;
  void remove_member(std::int64_t team_id, std::int64_t user_id, const Authorize& authorize,
                     const EventOrigin& origin) override;

  Invite create_invite(const NewInvite& invite, std::int64_t active_limit,
                       const EventOrigin& origin) override;
  std::vector<Invite> list_invites(std::int64_t team_id) override;
  void revoke_invite(std::int64_t team_id, std::int64_t invite_id,
                     const EventOrigin& origin) override;
  InvitePreview preview_invite(const InviteRef& invite) override;

  PageOf<AiAccount> list_ai_accounts(const AiAccountScope& scope, const AiAccountFilter& filter,
                                     PageRequest page) override;
  AiAccount create_ai_account(std::int64_t team_id, const AiAccountFields& fields,
                              std::int64_t quota, const EventOrigin& origin) override;
  AiAccount update_ai_account(std::int64_t team_id, std::int64_t id, const AiAccountFields& fields,
                              std::int64_t expected_revision, const EventOrigin& origin) override;
  void set_ai_account_pinned(std::int64_t team_id, std::int64_t id, bool pinned,
                             const EventOrigin& origin) override;
  AiAccount set_ai_account_group(std::int64_t team_id, std::int64_t id,
                                 std::optional<std::int64_t> group_id,
                                 const EventOrigin& origin) override;
  void trash_ai_account(std::int64_t team_id, std::int64_t id, const EventOrigin& origin) override;
  void restore_ai_account(std::int64_t team_id, std::int64_t id,
                          const EventOrigin& origin) override;
  void purge_ai_account(std::int64_t team_id, std::int64_t id, const EventOrigin& origin) override;
  void launch_ai_account(const AiAccountScope& scope, std::int64_t id,
                         const EventOrigin& origin) override;

  PageOf<AiAccountGroup> list_groups(std::int64_t team_id, PageRequest page) override;
  AiAccountGroup create_group(std::int64_t team_id, const std::string& name,
                              const EventOrigin& origin) override;
  AiAccountGroup rename_group(std::int64_t team_id, std::int64_t id, const std::string& name,
                              std::int64_t expected_revision, const EventOrigin& origin) override;
  void delete_group(std::int64_t team_id, std::int64_t id, const EventOrigin& origin) override;

  PageOf<AiAccountBind> list_binds(const BindFilter& filter, PageRequest page) override;
  AiAccountBind create_bind(std::int64_t team_id, std::int64_t ai_account_id, std::int64_t user_id,
                            const EventOrigin& origin) override;
  void delete_bind(std::int64_t team_id, std::int64_t id, const EventOrigin& origin) override;

  // A record whose id the user already has counts as a duplicate and adds nothing to buckets or
  // budgets. A repeated idempotency key with the same body hash stores nothing and answers from
  // the saved count: 5 records with 3 accepted the first time give 3 accepted and 2 duplicates
  // again. The same key with another hash throws idempotency_conflict.
  UsageOutcome report_usage(const UsageReport& report) override;
  // Outcomes follow the order of the reports. All share one transaction and one set of gains, so
  // two reports adding 100 and 50 input tokens to the same bucket row write it once, with 150. A
  // Failure in one report leaves the caller without outcomes for the whole batch.
  std::vector<UsageOutcome> report_usage_together(const std::vector<UsageReport>& reports) override;
  // Both ends of the span are inclusive. From 3590 to 7300 it reads the hour bucket at 3600, the
  // minute at 7200 and single seconds for 3590-3599 and 7260-7300. A span without usage gives
  // zeros; a token total above max_token_count throws usage_too_large.
  UsageSummary usage_summary(const UsageSpan& span) override;
  // Newest first, with the id breaking ties within a second. The total counts the whole span from
  // the buckets, so it can exceed the items returned, which stop at the limit.
  UsagePage usage_records(const UsageSpan& span, std::int64_t limit) override;
  // Days are local: an offset of 330 minutes is 19800 seconds, which rules out day and hour
  // buckets, and the quarter hour starting at 66600 falls on day 1. Usage that names no AI account
  // is grouped under an empty id.
  TeamUsage team_usage(const TeamUsageQuery& query) override;

  EventPage list_events(const EventFilter& filter, const std::optional<EventCursor>& after,
                        std::int64_t limit) override;
  std::int64_t prune_events(std::int64_t cutoff, std::int64_t limit) override;

  bool healthy() override;
  bool takes_writes() override { return database_.takes_writes(); }
  void share_reads(const std::function<void()>& work) override { database_.share_reads(work); }

 private:
  db::Database& database_;
};

}  // namespace zemko
