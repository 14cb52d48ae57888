/*
 * Runs the SQL for registration, sign-in with its failure counts, sessions, members and
 * invitations, and passes event reading and pruning on to event_log. Each method gives transact a
 * block marked read or write, and the helpers work on that block's connection, so the checks,
 * changes and event of one call share a transaction; results leave through captured locals. Users
 * are retired by a status change, not by deleting their row, so queries choose which statuses they
 * accept. Ending access also means deleting sessions and relay keys, and find_session checks the
 * status of user and team again at each lookup.
 */
#include "store/sql_store.hpp"

#include "domain/clock.hpp"
#include "domain/credentials.hpp"
#include "domain/failure.hpp"
#include "domain/text_rules.hpp"
#include "store/budget_store.hpp"
#include "store/event_log.hpp"
#include "store/paging.hpp"
#include "store/sql_text.hpp"

namespace zemko {
namespace {

using db::Access;
using db::Connection;
using db::Row;
using db::Value;

// read_user reads these by position, 0 to 9. Columns appended to them start at 10, which
// find_credentials and read_member count on, so a change here shifts both. The last one needs the
// teams table joined as `t`.
constexpr std::string_view user_columns =
    "u.id, u.team_id, u.email, u.display_name, u.user_type, u.role, u.status, u.created_at, "
    "u.last_login_at, t.name";
// Disabled users stay listed so that they can be enabled again, while a user whose status is
// 'deleted' drops out.
constexpr std::string_view visible_member = "u.status IN ('active', 'disabled')";
// list_invites returns the newest ones up to this number; older ones are left out.
constexpr std::int64_t listed_invites = 200;
// Counts the first code as well, so create_invite replaces a code that is in use at most seven
// times.
constexpr int short_code_attempts = 8;
// Addresses remembered per user as having signed in (see throttle_scope).
constexpr std::int64_t remembered_clients = 32;
// Sign-in failure records that no longer matter, deleted with each new failure.
constexpr std::int64_t forgotten_per_failure = 16;

User read_user(const Row& row) {
  User user;
  user.id = row.integer(0);
  user.team_id = row.integer(1);
  user.email = row.text(2);
  user.display_name = row.text(3);
  user.user_type = row.text(4);
  // A role text that parse_role does not know falls back to member and does not make the read
  // fail.
  user.role = parse_role(row.text(5)).value_or(Role::member);
  user.status = row.text(6);
  user.created_at = row.integer(7);
  user.last_login_at = row.optional_integer(8);
  user.company_name = row.text(9);
  return user;
}

// The condition becomes part of the SQL text, so pass fixed text with placeholders and put the
// values in `params`. It brings no status condition of its own: unless the caller adds one,
// deleted users are found too.
std::optional<User> select_user(Connection& connection, std::string_view condition,
                                const std::vector<Value>& params) {
  const db::Rows rows =
      connection.query(sql({"SELECT ", user_columns,
                            " FROM users u JOIN teams t ON t.id = u.team_id WHERE ", condition}),
                       params);
  if (rows.empty()) return std::nullopt;
  return read_user(rows.front());
}

// The users with their teams, each with its row of the month `month`, bound in `where`.
std::string member_source(Conditions& where, std::int64_t month) {
  // Binds the month into `where`, so it has to run before where.params() is passed to a query.
  return sql({"FROM users u JOIN teams t ON t.id = u.team_id",
              budget_month_join(BudgetSubject::member, "u.id", where.bind(month))});
}

// A user's columns, its budget of the month last.
std::string member_columns() {
  // Needs the join made by member_source. read_member expects the budget to start right after the
  // ten user columns.
  return sql({user_columns, ", ", budget_columns("u.monthly_token_budget")});
}

Member read_member(const Row& row, std::int64_t month) {
  // The month has to be the one the query was joined on, as the budget is read with it.
  return Member{read_user(row), read_budget(row, 10, month)};
}

// A listed member of the team with its budget of this month, else not_found.
Member listed_member(Connection& connection, std::int64_t team_id, std::int64_t user_id) {
  Conditions where;
  where.add("u.id = " + where.bind(user_id));
  where.add("u.team_id = " + where.bind(team_id));
  where.add(visible_member);
  const std::int64_t month = budget_month(unix_now());
  // A statement of its own, so that the month is bound before where.params() is read; the order of
  // arguments within one call is not fixed.
  const std::string from = member_source(where, month);
  const db::Rows rows = connection.query(
      sql({"SELECT ", member_columns(), " ", from, where.clause()}), where.params());
  if (rows.empty()) throw Failure("not_found");
  return read_member(rows.front(), month);
}

// The lighter relative of listed_member, without the budget, for methods that must look at a
// member before changing it. A user of another team or with an unlisted status gives not_found.
User member_of(Connection& connection, std::int64_t team_id, std::int64_t user_id) {
  auto user = select_user(connection, sql({"u.id = $1 AND u.team_id = $2 AND ", visible_member}),
                          {user_id, team_id});
  if (!user) throw Failure("not_found");
  return *user;
}

// Looks at both key columns because users who share an address are found by shared_address_key. No
// status is tested, so the address of a deleted user stays taken. Run it in the transaction that
// inserts the user.
void require_free_address(Connection& connection, const std::string& email) {
  const std::string key = email_key(email);
  if (!connection
           .query("SELECT 1 FROM users WHERE email_key = $1 OR shared_address_key = $1", {key})
           .empty()) {
    throw Failure("email_taken");
  }
}

// Stores the address as given and its key beside it, which is what later lookups compare. The new
// user is active and has no last_login_at; register_account sets that itself. Answers the new id.
std::int64_t insert_user(Connection& connection, std::int64_t team_id, const std::string& email,
                         const std::string& password_hash, const std::string& display_name,
                         std::string_view user_type, Role role) {
  return connection
      .query(
          "INSERT INTO users (team_id, email, email_key, password_hash, display_name, user_type, "
          "role, status, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, 'active', $8) "
          "RETURNING id",
          {team_id, email, email_key(email), password_hash, display_name, std::string(user_type),
           std::string(role_name(role)), unix_now()})
      .front()
      .integer(0);
}

// The row is keyed by the token's hash, which is also what find_session and end_session look up.
void insert_session(Connection& connection, std::int64_t user_id, const NewSession& session) {
  connection.execute(
      "INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES ($1, $2, $3, $4)",
      {session.token_hash, user_id, unix_now(), session.expires_at});
}

// Ends all of the user's sessions, the current one too. A caller that wants the user to stay
// signed in must insert a new session after this.
void end_sessions_of(Connection& connection, std::int64_t user_id) {
  connection.execute("DELETE FROM sessions WHERE user_id = $1", {user_id});
}

// Failures are counted for each pair of address key and scope. No row gives nullopt, which
// after_failure takes as the state before a first failure.
std::optional<SignInFailures> select_failures(Connection& connection, const std::string& email_key,
                                              const std::string& scope) {
  const db::Rows rows = connection.query(
      "SELECT failures, last_failure_at, locked_until FROM sign_in_throttle WHERE email_key = $1 "
      "AND scope = $2",
      {email_key, scope});
  if (rows.empty()) return std::nullopt;
  return SignInFailures{rows.front().integer(0), rows.front().integer(1), rows.front().integer(2)};
}

// Keeps the client among the user's latest `remembered_clients` sign-in addresses.
void remember_client(Connection& connection, std::int64_t user_id, const std::string& client,
                     std::int64_t now) {
  // One row is kept for each user and client, so signing in again from a known client just
  // refreshes its time.
  connection.execute(
      "INSERT INTO sign_in_clients (user_id, client, signed_in_at) VALUES ($1, $2, $3) "
      "ON CONFLICT (user_id, client) DO UPDATE SET signed_in_at = excluded.signed_in_at",
      {user_id, client, now});
  // Runs after the insert so that the new row takes part in the ranking. With 33 rows, the one
  // that ranks last by time goes; equal times are ordered by the client text, which keeps the
  // choice definite.
  connection.execute(
      "DELETE FROM sign_in_clients WHERE user_id = $1 AND client NOT IN (SELECT client FROM "
      "sign_in_clients WHERE user_id = $1 ORDER BY signed_in_at DESC, client LIMIT $2)",
      {user_id, remembered_clients});
}

// A member who may no longer sign in may no longer make relay calls either.
void revoke_relay_keys_of(Connection& connection, std::int64_t user_id) {
  // The keys are deleted, not suspended, so enabling a member again does not bring them back.
  connection.execute("DELETE FROM relay_keys WHERE user_id = $1", {user_id});
}

// An invitation as events name it: by its role, never by its code.
EventTarget invite_target(std::int64_t id, std::string_view role) {
  return EventTarget{"invite", id, std::string(role)};
}

// Takes the origin by value, so the caller's stays unchanged. It serves calls that learn who acts
// only inside the transaction: registering by invitation, signing in and signing out.
EventOrigin acting_as(EventOrigin origin, std::int64_t user_id) {
  origin.actor_id = user_id;
  return origin;
}

std::string invite_condition(const InviteRef& invite) {
  // Both texts expect the invitation's value at $1, because usable_invite takes $2 for the current
  // time.
  return invite.kind == InviteRef::Kind::token ? "i.token_hash = $1" : "i.short_code = $1";
}

// Joins an invitation to its team, only while the invitation can still be used.
constexpr std::string_view usable_invite =
    " AND i.status = 'active' AND i.expires_at > $2 AND t.status = 'active'";

// Answers the invitation's id and fills in its team and role. It does not mark the invitation as
// used: register_account does so in the same transaction, once the new user's id is known.
std::int64_t use_invite(Connection& connection, const InviteRef& invite, std::int64_t& team_id,
                        Role& role) {
  const db::Rows rows = connection.query(
      sql({"SELECT i.id, i.team_id, i.role FROM invites i JOIN teams t ON t.id = i.team_id WHERE ",
           invite_condition(invite), usable_invite}),
      {invite.value, unix_now()});
  // An unknown, used, revoked or expired invitation and one of a closed team all fail alike, so
  // the caller learns nothing about which it was.
  if (rows.empty()) throw Failure("invalid_invite");
  team_id = rows.front().integer(1);
  role = parse_role(rows.front().text(2)).value_or(Role::member);
  return rows.front().integer(0);
}

Invite read_invite(const Row& row, std::int64_t now) {
  Invite invite;
  invite.id = row.integer(0);
  invite.short_code = row.text(1);
  invite.role = parse_role(row.text(2)).value_or(Role::member);
  invite.status = row.text(3);
  invite.created_at = row.integer(4);
  invite.expires_at = row.integer(5);
  invite.used_at = row.optional_integer(6);
  // Expiry is not written to the table; the row stays 'active' and is shown as expired when read.
  // An invitation that expires at 1000 is expired at 1000, in line with the strict `expires_at >
  // $2` of usable_invite.
  if (invite.status == "active" && invite.expires_at <= now) invite.status = "expired";
  return invite;
}

}  // namespace

User SqlStore::register_account(const NewAccount& account, const NewSession& session,
                                const EventOrigin& origin) {
  std::int64_t user_id = 0;
  database_.transact(Access::write, [&](Connection& connection) {
    require_free_address(connection, account.email);
    // An invited user joins the inviting team as "sub" with the invitation's role. Without an
    // invitation the user gets a new team and becomes its "main" user and owner.
    if (account.invite) {
      std::int64_t team_id = 0;
      Role role = Role::member;
      const std::int64_t invite_id = use_invite(connection, *account.invite, team_id, role);
      user_id = insert_user(connection, team_id, account.email, account.password_hash,
                            account.display_name, "sub", role);
      // Comes after the insert because used_by needs the new user's id. From here on the status is
      // no longer 'active', so use_invite will not find the invitation again.
      connection.execute(
          "UPDATE invites SET status = 'used', used_at = $1, used_by = $2 WHERE id = $3",
          {unix_now(), user_id, invite_id});
      event_log::record(connection, team_id, acting_as(origin, user_id), "invite_used",
                        invite_target(invite_id, role_name(role)), {},
                        EventSubject{user_id, event_log::member_target(connection, user_id).label});
    } else {
      // The team goes in first, as the user row needs its id.
      const std::int64_t team_id =
          connection
              .query(
                  "INSERT INTO teams (name, status, created_at) VALUES ($1, 'active', $2) "
                  "RETURNING id",
                  {account.company_name, unix_now()})
              .front()
              .integer(0);
      user_id = insert_user(connection, team_id, account.email, account.password_hash,
                            account.display_name, "main", Role::owner);
    }
    // Registering counts as the first sign-in: the time is set and a session starts in the same
    // transaction.
    connection.execute("UPDATE users SET last_login_at = $1 WHERE id = $2", {unix_now(), user_id});
    insert_session(connection, user_id, session);
  });
  // Called after the block because find_user opens a transaction of its own.
  return find_user(user_id);
}

std::optional<Credentials> SqlStore::find_credentials(const std::string& email_key,
                                                      const std::string& address) {
  std::optional<Credentials> found;
  database_.transact(Access::read, [&](Connection& connection) {
    // A user without a shared key is found by the address key alone. Users who share a key are
    // told apart by their address exactly as stored, compared with the trimmed input. The user's
    // status is not a condition here; it is returned as part of the user.
    const db::Rows rows = connection.query(
        sql({"SELECT ", user_columns,
             ", u.password_hash, t.status FROM users u JOIN teams t ON t.id = u.team_id "
             "WHERE (u.email_key = $1 AND u.shared_address_key IS NULL) "
             "OR (u.shared_address_key = $1 AND u.email = $2)"}),
        {email_key, trim(address)});
    if (rows.empty()) return;
    // The password hash and the team's status follow the ten user columns, at 10 and 11. The last
    // member tells whether the team is active.
    found = Credentials{read_user(rows.front()), rows.front().text(10),
                        rows.front().text(11) == "active"};
  });
  return found;
}

std::vector<std::vector<std::int64_t>> SqlStore::users_sharing_addresses() {
  std::vector<std::vector<std::int64_t>> groups;
  database_.transact(Access::read, [&](Connection& connection) {
    std::string previous_key;
    for (const Row& row : connection.query(
             "SELECT shared_address_key, id FROM users WHERE shared_address_key IS NOT NULL "
             "ORDER BY shared_address_key, id",
             {})) {
      // The rows come sorted by key, so equal keys are neighbours and a new group starts where the
      // key changes: (k1, 4), (k1, 9), (k2, 5) gives {4, 9} and {5}. Testing for an empty list
      // opens the first group whatever its key is.
      if (groups.empty() || row.text(0) != previous_key) groups.emplace_back();
      groups.back().push_back(row.integer(1));
      previous_key = row.text(0);
    }
  });
  return groups;
}

std::optional<SignInFailures> SqlStore::sign_in_failures(const std::string& email_key,
                                                         const std::string& scope) {
  std::optional<SignInFailures> found;
  // Only reports what is stored; whether the sign-in is locked is for the caller to judge from the
  // result.
  database_.transact(Access::read, [&](Connection& connection) {
    found = select_failures(connection, email_key, scope);
  });
  return found;
}

void SqlStore::note_sign_in_failure(const std::string& email_key, const std::string& scope,
                                    const std::optional<User>& account, const EventOrigin& origin) {
  database_.transact(Access::write, [&](Connection& connection) {
    // One reading of the clock serves the clean-up and the new failure, so both judge by the same
    // moment.
    const std::int64_t now = unix_now();
    // A few more than the one row a failure adds, so that the table shrinks back while each
    // request's work stays bounded.
    connection.execute(
        "DELETE FROM sign_in_throttle WHERE (email_key, scope) IN (SELECT email_key, scope FROM "
        "sign_in_throttle WHERE forgotten_at <= $1 LIMIT $2)",
        {now, forgotten_per_failure});
    // Read after the clean-up, so if this pair's own record was just forgotten, the count starts
    // anew. Reading it in the write transaction ties the new count to the row it replaces.
    const SignInFailures next = after_failure(select_failures(connection, email_key, scope), now);
    // The count is worked out in C++ and the row overwritten as a whole. forgotten_at is stored
    // with it so that the clean-up above can select by that column alone.
    connection.execute(
        "INSERT INTO sign_in_throttle (email_key, scope, failures, last_failure_at, "
        "locked_until, forgotten_at) VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (email_key, "
        "scope) DO UPDATE SET failures = excluded.failures, last_failure_at = "
        "excluded.last_failure_at, locked_until = excluded.locked_until, forgotten_at = "
        "excluded.forgotten_at",
        {email_key, scope, next.failures, next.last_failure_at, next.locked_until,
         forgotten_at(next)});
    // Only an account that exists gets the event, so that guessed addresses grow no log.
    if (account) {
      event_log::count(connection, account->team_id, origin, "sign_in_failed",
                       event_log::member_target(connection, account->id), "invalid_credentials");
    }
  });
}

// Compares the client text exactly. A client that remember_client has dropped in favour of more
// recent ones counts as new again.
bool SqlStore::signed_in_before(std::int64_t user_id, const std::string& client) {
  bool found = false;
  database_.transact(Access::read, [&](Connection& connection) {
    found = !connection
                 .query("SELECT 1 FROM sign_in_clients WHERE user_id = $1 AND client = $2",
                        {user_id, client})
                 .empty();
  });
  return found;
}

bool SqlStore::sign_in(const VerifiedSignIn& sign_in, const NewSession& session,
                       const EventOrigin& origin) {
  bool started = false;
  database_.transact(Access::write, [&](Connection& connection) {
    const std::int64_t now = unix_now();
    // Checked and recorded in one statement of the transaction a password change would
    // conflict with: a hash replaced meanwhile starts no session.
    started = connection.execute(
                  "UPDATE users SET last_login_at = $1 WHERE id = $2 AND password_hash = $3",
                  {now, sign_in.user_id, sign_in.verified_hash}) == 1;
    // No row matched, so nothing has been written, and the caller gets false instead of a failure.
    if (!started) return;
    // Clears the failures counted for this client only. Failures for the same address under other
    // scopes stay as they are.
    connection.execute("DELETE FROM sign_in_throttle WHERE email_key = $1 AND scope = $2",
                       {sign_in.email_key, sign_in.client});
    remember_client(connection, sign_in.user_id, sign_in.client, now);
    // Clears away just the sessions that have run out, so the user's sessions on other devices go
    // on.
    connection.execute("DELETE FROM sessions WHERE user_id = $1 AND expires_at <= $2",
                       {sign_in.user_id, now});
    insert_session(connection, sign_in.user_id, session);
    // The event needs the team, which the verified sign-in is not asked for.
    const User user = *select_user(connection, "u.id = $1", {sign_in.user_id});
    event_log::record(connection, user.team_id, acting_as(origin, user.id), "signed_in",
                      event_log::member_target(connection, user.id));
  });
  return started;
}

std::optional<Caller> SqlStore::find_session(const std::string& token_hash) {
  std::optional<Caller> caller;
  database_.transact(Access::read, [&](Connection& connection) {
    // The statuses of user and team are part of the lookup, so disabling a user or closing a team
    // also stops a session whose row still exists. The role is read from the user at each lookup,
    // so a changed role applies without a new sign-in.
    const db::Rows rows = connection.query(
        "SELECT u.id, u.team_id, u.role, u.email FROM sessions s "
        "JOIN users u ON u.id = s.user_id JOIN teams t ON t.id = u.team_id "
        "WHERE s.token_hash = $1 AND s.expires_at > $2 AND u.status = 'active' "
        "AND t.status = 'active'",
        {token_hash, unix_now()});
    if (rows.empty()) return;
    const Row& row = rows.front();
    caller = Caller{row.integer(0), row.integer(1), parse_role(row.text(2)).value_or(Role::member),
                    row.text(3)};
  });
  return caller;
}

void SqlStore::end_session(const std::string& token_hash, const EventOrigin& origin) {
  database_.transact(Access::write, [&](Connection& connection) {
    const db::Rows rows = connection.query(
        "SELECT u.id, u.team_id FROM sessions s JOIN users u ON u.id = s.user_id "
        "WHERE s.token_hash = $1",
        {token_hash});
    // An unknown token is not a failure: signing out a second time does nothing and records
    // nothing.
    if (rows.empty()) return;
    connection.execute("DELETE FROM sessions WHERE token_hash = $1", {token_hash});
    // The user comes from the session row read before the delete; the token hash is all the caller
    // supplies.
    const std::int64_t user_id = rows.front().integer(0);
    event_log::record(connection, rows.front().integer(1), acting_as(origin, user_id), "signed_out",
                      event_log::member_target(connection, user_id));
  });
}

void SqlStore::replace_password(std::int64_t user_id, const std::string& password_hash,
                                const NewSession& session, const EventOrigin& origin) {
  database_.transact(Access::write, [&](Connection& connection) {
    const auto user = select_user(connection, "u.id = $1", {user_id});
    if (!user) throw Failure("not_found");
    event_log::record(connection, user->team_id, origin, "password_changed",
                      event_log::member_target(connection, user_id));
    connection.execute("UPDATE users SET password_hash = $1 WHERE id = $2",
                       {password_hash, user_id});
    // The order matters: the old sessions end first, then the new one starts. The other way round,
    // the session just given to the user would be deleted as well.
    end_sessions_of(connection, user_id);
    insert_session(connection, user_id, session);
  });
}

// Finds a user of any status, and fails outside the block if there is none.
User SqlStore::find_user(std::int64_t user_id) {
  std::optional<User> user;
  database_.transact(Access::read, [&](Connection& connection) {
    user = select_user(connection, "u.id = $1", {user_id});
  });
  if (!user) throw Failure("not_found");
  return *user;
}

User SqlStore::set_display_name(std::int64_t user_id, const std::string& display_name) {
  database_.transact(Access::write, [&](Connection& connection) {
    connection.execute("UPDATE users SET display_name = $1 WHERE id = $2", {display_name, user_id});
  });
  // The update changes nothing for an unknown id, and it is this lookup that then answers
  // not_found.
  return find_user(user_id);
}

void SqlStore::delete_account(std::int64_t user_id, const EventOrigin& origin) {
  database_.transact(Access::write, [&](Connection& connection) {
    const auto user = select_user(connection, "u.id = $1", {user_id});
    if (!user) throw Failure("not_found");
    event_log::record(connection, user->team_id, origin, "account_deleted",
                      event_log::member_target(connection, user_id));
    // A team does not outlive its owner: it is closed, its active users are disabled, and its
    // sessions, open invitations and relay keys go. For anyone else just the three steps after
    // this block apply.
    if (user->role == Role::owner) {
      connection.execute("UPDATE teams SET status = 'closed' WHERE id = $1", {user->team_id});
      // Limited to active users so that someone already deleted keeps that status and is not
      // turned into a disabled user.
      connection.execute(
          "UPDATE users SET status = 'disabled' WHERE team_id = $1 AND status = 'active'",
          {user->team_id});
      connection.execute(
          "DELETE FROM sessions WHERE user_id IN (SELECT id FROM users WHERE team_id = $1)",
          {user->team_id});
      connection.execute(
          "UPDATE invites SET status = 'revoked' WHERE team_id = $1 AND status = 'active'",
          {user->team_id});
      connection.execute("DELETE FROM relay_keys WHERE team_id = $1", {user->team_id});
    }
    // Comes after the team's update, which has just set an active owner to 'disabled', so the
    // owner ends up as 'deleted' like any other user.
    connection.execute("UPDATE users SET status = 'deleted' WHERE id = $1", {user_id});
    end_sessions_of(connection, user_id);
    revoke_relay_keys_of(connection, user_id);
  });
}

// The owner comes first, then the others by rising id. As the id is unique, the order is complete
// and stays the same between pages.
PageOf<Member> SqlStore::list_members(std::int64_t team_id, PageRequest request) {
  PageOf<Member> page;
  database_.transact(Access::read, [&](Connection& connection) {
    Conditions where;
    where.add("u.team_id = " + where.bind(team_id));
    where.add(visible_member);
    const std::int64_t month = budget_month(unix_now());
    const std::string from = member_source(where, month);
    // The order and the condition are those of the index users_listed.
    page = read_page<Member>(connection, from, where, member_columns(),
                             "CASE WHEN u.role = 'owner' THEN 0 ELSE 1 END, u.id", request,
                             [month](const Row& row) { return read_member(row, month); });
  });
  return page;
}

std::vector<Member> SqlStore::create_members(std::int64_t team_id,
                                             const std::vector<NewMember>& members,
                                             const EventOrigin& origin) {
  std::vector<Member> created;
  database_.transact(Access::write, [&](Connection& connection) {
    // Starts from an empty list, so that a repeated run of the block would not return members
    // twice.
    created.clear();
    // The members are checked and inserted one at a time, so the address check also sees those
    // added earlier in the same call. If the second and fourth entries have the same address key,
    // the fourth fails with email_taken.
    for (const NewMember& member : members) {
      require_free_address(connection, member.email);
      const std::int64_t id = insert_user(connection, team_id, member.email, member.password_hash,
                                          member.display_name, "sub", Role::member);
      // Read back through the listing query, so a new member has the same form, budget included,
      // as in list_members.
      created.push_back(listed_member(connection, team_id, id));
      event_log::record(connection, team_id, origin, "member_created",
                        event_log::member_target(connection, id));
    }
  });
  return created;
}

void SqlStore::set_member_status(std::int64_t team_id, std::int64_t user_id,
                                 std::string_view status, const Authorize& authorize,
                                 const EventOrigin& origin) {
  database_.transact(Access::write, [&](Connection& connection) {
    const User target = member_of(connection, team_id, user_id);
    // The answer is not looked at, so authorize has to throw in order to refuse. It is given the
    // user as read in this transaction, before any write, and so judges the role and status being
    // changed.
    authorize(target);
    // Setting the status the member already has records no event, but the update and the clean-up
    // below still run.
    if (target.status != status) {
      event_log::record(connection, team_id, origin,
                        status == account_status::active ? "member_enabled" : "member_disabled",
                        event_log::member_target(connection, user_id),
                        {{"status", target.status, std::string(status)}});
    }
    connection.execute("UPDATE users SET status = $1 WHERE id = $2",
                       {std::string(status), user_id});
    // Any status other than active ends access now: without this, the sessions and relay keys
    // would remain in their tables, and the sessions could be used again once the member is
    // enabled.
    if (status != account_status::active) {
      end_sessions_of(connection, user_id);
      revoke_relay_keys_of(connection, user_id);
    }
  });
}

void SqlStore::set_member_role(std::int64_t team_id, std::int64_t user_id, Role role,
                               const Authorize& authorize, const EventOrigin& origin) {
  database_.transact(Access::write, [&](Connection& connection) {
    const User target = member_of(connection, team_id, user_id);
    authorize(target);
    // An unchanged role records no event. Sessions are kept on a real change, because find_session
    // takes the role from the user row each time.
    if (target.role != role) {
      event_log::record(
          connection, team_id, origin, "member_role_changed",
          event_log::member_target(connection, user_id),
          {{"role", std::string(role_name(target.role)), std::string(role_name(role))}});
    }
    connection.execute("UPDATE users SET role = $1 WHERE id = $2",
                       {std::string(role_name(role)), user_id});
  });
}

void SqlStore::remove_member(std::int64_t team_id, std::int64_t user_id, const Authorize& authorize,
                             const EventOrigin& origin) {
  database_.transact(Access::write, [&](Connection& connection) {
    // Both the lookup and authorize can throw, and both come before the event and the writes, so a
    // refused removal records nothing.
    authorize(member_of(connection, team_id, user_id));
    event_log::record(connection, team_id, origin, "member_removed",
                      event_log::member_target(connection, user_id));
    // The row itself stays, so events can still refer to the user, and require_free_address goes
    // on treating the address as taken.
    connection.execute("UPDATE users SET status = $1 WHERE id = $2",
                       {std::string(account_status::removed), user_id});
    end_sessions_of(connection, user_id);
    revoke_relay_keys_of(connection, user_id);
  });
}

Invite SqlStore::create_invite(const NewInvite& invite, std::int64_t active_limit,
                               const EventOrigin& origin) {
  Invite created;
  database_.transact(Access::write, [&](Connection& connection) {
    const std::int64_t now = unix_now();
    // An expired invitation keeps the status 'active' in the table, so the time is tested as well
    // and it does not use up the limit. With a limit of 5, four open and three expired invitations
    // leave room for one more.
    const std::int64_t active =
        connection
            .query(
                "SELECT COUNT(*) FROM invites WHERE team_id = $1 AND status = 'active' "
                "AND expires_at > $2",
                {invite.team_id, now})
            .front()
            .integer(0);
    if (active >= active_limit) throw Failure("invite_limit_reached");
    std::string code = new_short_code();
    // Draws another code while the current one is already held by an invitation of any team or
    // status. The counter runs from 1 to 7, which bounds the lookups even if every code drawn is
    // in use.
    for (int attempt = 1;
         attempt < short_code_attempts &&
         !connection.query("SELECT 1 FROM invites WHERE short_code = $1", {code}).empty();
         ++attempt) {
      code = new_short_code();
    }
    const std::int64_t id =
        connection
            .query(
                "INSERT INTO invites (team_id, role, short_code, token_hash, status, created_by, "
                "created_at, expires_at) VALUES ($1, $2, $3, $4, 'active', $5, $6, $7) "
                "RETURNING id",
                {invite.team_id, std::string(role_name(invite.role)), code, invite.token_hash,
                 invite.created_by, now, invite.expires_at})
            .front()
            .integer(0);
    // Put together from the values just written, with no second read. The status can be given as
    // active because nothing has used or revoked the invitation yet.
    created = Invite{id, code, invite.role, "active", now, invite.expires_at, std::nullopt};
    event_log::record(connection, invite.team_id, origin, "invite_created",
                      invite_target(id, role_name(invite.role)));
  });
  return created;
}

std::vector<Invite> SqlStore::list_invites(std::int64_t team_id) {
  std::vector<Invite> invites;
  database_.transact(Access::read, [&](Connection& connection) {
    // Taken once, so that the whole list is judged expired or not by the same moment.
    const std::int64_t now = unix_now();
    // read_invite reads by position, so the order of the columns must match it. Sorting by falling
    // id makes the limit keep the newest.
    const db::Rows rows = connection.query(
        "SELECT id, short_code, role, status, created_at, expires_at, used_at FROM invites "
        "WHERE team_id = $1 ORDER BY id DESC LIMIT $2",
        {team_id, listed_invites});
    for (const Row& row : rows) invites.push_back(read_invite(row, now));
  });
  return invites;
}

void SqlStore::revoke_invite(std::int64_t team_id, std::int64_t invite_id,
                             const EventOrigin& origin) {
  database_.transact(Access::write, [&](Connection& connection) {
    const db::Rows rows = connection.query(
        "SELECT status, role FROM invites WHERE id = $1 AND team_id = $2", {invite_id, team_id});
    if (rows.empty()) throw Failure("not_found");
    const std::string status = rows.front().text(0);
    // A used invitation has already brought in a user, so revoking it is refused instead of being
    // ignored.
    if (status == "used") throw Failure("invite_already_used");
    // Revoking twice does nothing the second time and records no event. An invitation that has run
    // out is still stored as 'active', so it is revoked like an open one.
    if (status == "active") {
      connection.execute("UPDATE invites SET status = 'revoked' WHERE id = $1", {invite_id});
      event_log::record(connection, team_id, origin, "invite_revoked",
                        invite_target(invite_id, rows.front().text(1)));
    }
  });
}

InvitePreview SqlStore::preview_invite(const InviteRef& invite) {
  std::optional<InvitePreview> preview;
  database_.transact(Access::read, [&](Connection& connection) {
    // Tests the same condition as use_invite, so a preview appears only for an invitation that
    // could be used at that moment. COALESCE gives an empty name if the team has no owner row.
    const db::Rows rows = connection.query(
        sql({"SELECT t.name, COALESCE((SELECT o.display_name FROM users o WHERE o.team_id = t.id "
             "AND o.role = 'owner'), ''), i.role, i.expires_at FROM invites i "
             "JOIN teams t ON t.id = i.team_id WHERE ",
             invite_condition(invite), usable_invite}),
        {invite.value, unix_now()});
    // Leaves the preview unset, and the failure is thrown after the read has ended. Its name is
    // the one use_invite gives, so looking and registering answer alike.
    if (rows.empty()) return;
    const Row& row = rows.front();
    preview = InvitePreview{row.text(0), row.text(1),
                            parse_role(row.text(2)).value_or(Role::member), row.integer(3)};
  });
  if (!preview) throw Failure("invalid_invite");
  return *preview;
}

EventPage SqlStore::list_events(const EventFilter& filter, const std::optional<EventCursor>& after,
                                std::int64_t limit) {
  EventPage page;
  database_.transact(Access::read, [&](Connection& connection) {
    page = event_log::page(connection, filter, after, limit);
  });
  return page;
}

std::int64_t SqlStore::prune_events(std::int64_t cutoff, std::int64_t limit) {
  std::int64_t pruned = 0;
  // A write transaction although the method returns only a number, because pruning deletes rows.
  database_.transact(Access::write, [&](Connection& connection) {
    pruned = event_log::prune(connection, cutoff, limit);
  });
  return pruned;
}

// True once the database has answered a trivial query. An exception on the way is not caught here,
// so a caller must be ready for one as well as for false.
bool SqlStore::healthy() {
  bool answered = false;
  database_.transact(Access::read, [&](Connection& connection) {
    answered = !connection.query("SELECT 1", {}).empty();
  });
  return answered;
}

}  // namespace zemko
