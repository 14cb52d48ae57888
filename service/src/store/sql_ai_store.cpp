// AI accounts, their groups and binds on SQL.
#include "domain/ai_account_rules.hpp"
#include "domain/clock.hpp"
#include "domain/credential_rules.hpp"
#include "domain/failure.hpp"
#include "store/ai_account_scope.hpp"
#include "store/budget_store.hpp"
#include "store/event_log.hpp"
#include "store/paging.hpp"
#include "store/sql_store.hpp"
#include "store/sql_text.hpp"

namespace zemko {
namespace {

using db::Access;
using db::Connection;
using db::Row;
using db::Value;

// read_account reads these by position, so a column added, dropped or moved here must be matched
// there. They fill positions 0 to 15, which is why the budget columns that follow are read from
// 16.
constexpr std::string_view account_fields =
    "a.id, a.name, a.account, a.ai_type, a.platform, a.account_type, a.usage_scope, "
    "a.dev_tools, a.auto_renew, a.pinned, a.trashed, a.group_id, a.revision, "
    "a.last_launched_at, a.created_at, a.updated_at";
// The third column is a subquery that counts the group's accounts outside the trash: a group of
// five accounts with two of them trashed reports 3. A trashed account keeps its group_id, so
// restoring it raises the count again.
constexpr std::string_view group_columns =
    "g.id, g.name, (SELECT COUNT(*) FROM ai_accounts a WHERE a.group_id = g.id AND "
    "a.trashed = 0), g.revision, g.created_at, g.updated_at";
// The email comes from the joined users row, so this list works only together with bind_source.
// read_bind depends on the order.
constexpr std::string_view bind_columns = "b.id, b.ai_account_id, b.user_id, u.email, b.created_at";
// The leading space lets this text follow a column list directly, as create_bind does. The join is
// an inner one, so a bind without a users row yields nothing.
constexpr std::string_view bind_source =
    " FROM ai_account_binds b JOIN users u ON u.id = b.user_id";
// Users with another status are left out of list_binds and refused by create_bind. The text names
// `u`, so a query that includes it must give the users table that alias.
constexpr std::string_view listed_user = "u.status IN ('active', 'disabled')";
// A tool name must not contain this character: one tool stored as "a,b" would be read back as two.
constexpr char dev_tool_separator = ',';

// Keeps the order of the tools: {"x", "y"} becomes "x,y", and an empty list becomes an empty text.
// As field_changes compares these texts, the same tools in another order count as a change.
std::string join_dev_tools(const std::vector<std::string>& tools) {
  std::string joined;
  for (const std::string& tool : tools) {
    if (!joined.empty()) joined += dev_tool_separator;
    joined += tool;
  }
  return joined;
}

// Undoes join_dev_tools. An empty text skips the loop and gives an empty list, not a list holding
// one empty name.
std::vector<std::string> split_dev_tools(const std::string& joined) {
  std::vector<std::string> tools;
  std::size_t start = 0;
  while (start < joined.size()) {
    // find answers npos once no separator is left, and std::min turns that into the text's length.
    // For "ab,c" the ends are 2 and 4 and start goes 0, 3, 5, where the loop stops because the
    // length is 4.
    const auto end = std::min(joined.find(dev_tool_separator, start), joined.size());
    tools.push_back(joined.substr(start, end - start));
    start = end + 1;
  }
  return tools;
}

// An account's columns, its budget of the month last.
std::string account_columns() {
  // The budget part refers to the row joined by account_source, so select these columns from that
  // source.
  return sql({account_fields, ", ", budget_columns("a.monthly_token_budget")});
}

// The accounts, each with its row of the month `month`, bound in `where`.
std::string account_source(Conditions& where, std::int64_t month) {
  // Binding adds the month to the parameters of `where`, so call this before where.params() is
  // handed to a query.
  return sql(
      {"FROM ai_accounts a", budget_month_join(BudgetSubject::account, "a.id", where.bind(month))});
}

// Keeps NULL apart from an empty text: NULL gives nullopt, anything else goes through row.text.
std::optional<std::string> optional_text(const Row& row, std::size_t column) {
  if (std::holds_alternative<std::nullptr_t>(row.values.at(column))) return std::nullopt;
  return row.text(column);
}

// The month must be the one bound by account_source for the same query, because read_budget
// interprets the joined budget columns with it. Flags are stored as integers, and a nonzero value
// reads as true.
AiAccount read_account(const Row& row, std::int64_t month) {
  AiAccount account;
  account.id = row.integer(0);
  account.fields = AiAccountFields{row.text(1),
                                   row.text(2),
                                   row.text(3),
                                   optional_text(row, 4),
                                   row.text(5),
                                   row.text(6),
                                   split_dev_tools(row.text(7)),
                                   row.integer(8) != 0};
  account.pinned = row.integer(9) != 0;
  account.trashed = row.integer(10) != 0;
  account.group_id = row.optional_integer(11);
  account.revision = row.integer(12);
  account.last_launched_at = row.optional_integer(13);
  account.created_at = row.integer(14);
  account.updated_at = row.integer(15);
  account.budget = read_budget(row, 16, month);
  return account;
}

// Follows the order of group_columns; position 2 is the count made by the subquery, not a stored
// column.
AiAccountGroup read_group(const Row& row) {
  return AiAccountGroup{row.integer(0), row.text(1),    row.integer(2),
                        row.integer(3), row.integer(4), row.integer(5)};
}

AiAccountBind read_bind(const Row& row) {
  return AiAccountBind{row.integer(0), row.integer(1), row.integer(2), row.text(3), row.integer(4)};
}

// The account `id` as `scope` sees it, else not_found.
AiAccount account_in(Connection& connection, const AiAccountScope& scope, std::int64_t id) {
  Conditions where = account_seen_by(scope, id);
  const std::int64_t month = budget_month(unix_now());
  // Built ahead of the query call because it binds the month into `where`. C++ leaves the order in
  // which arguments are evaluated open, so inside the call where.params() could be read before the
  // month is there.
  const std::string from = account_source(where, month);
  const db::Rows rows = connection.query(
      sql({"SELECT ", account_columns(), " ", from, where.clause()}), where.params());
  // An account outside the scope gives no row, so the caller cannot tell it from an id that does
  // not exist.
  if (rows.empty()) throw Failure("not_found");
  return read_account(rows.front(), month);
}

// Without a bound user the scope is the whole team. Trashed accounts are found too, which trash,
// restore and purge rely on to check the state themselves.
AiAccount team_account(Connection& connection, std::int64_t team_id, std::int64_t id) {
  return account_in(connection, AiAccountScope{team_id, std::nullopt}, id);
}

// For the edits that the trash blocks: changing fields, pinning and moving between groups. A
// missing account fails first with not_found, a trashed one then with account_trashed.
AiAccount live_team_account(Connection& connection, std::int64_t team_id, std::int64_t id) {
  AiAccount account = team_account(connection, team_id, id);
  if (account.trashed) throw Failure("account_trashed");
  return account;
}

// Changes one account: `assignments` may use $3 onwards for `values`; every change moves the
// revision on.
void change_account(Connection& connection, std::int64_t id, std::string_view assignments,
                    std::vector<Value> values = {}) {
  // The id becomes $1 and the time $2, which pushes the caller's values to $3 and up. Pinning
  // passes {1}, so the list is id, time, 1, and "pinned = $3" reads the 1.
  values.insert(values.begin(), {Value(id), Value(unix_now())});
  // The comma is left out when there are no assignments, so that the SQL stays valid and just the
  // revision and time move. The row is chosen by id alone, so a caller must first have found the
  // account within its team or scope.
  connection.execute(sql({"UPDATE ai_accounts SET ", assignments, assignments.empty() ? "" : ", ",
                          "revision = revision + 1, updated_at = $2 WHERE id = $1"}),
                     values);
}

// Answers whether the account held a credential.
bool drop_credential(Connection& connection, std::int64_t id) {
  // The number of deleted rows decides the answer. update_ai_account uses it to record a removal
  // only when there was something to remove, while purge_ai_account ignores it.
  return connection.execute("DELETE FROM ai_account_credentials WHERE ai_account_id = $1", {id}) >
         0;
}

// Takes the name from the copy passed in. An event recorded with the account as read before an
// update therefore carries the old name.
EventTarget account_target(const AiAccount& account) {
  return EventTarget{"ai_account", account.id, account.fields.name};
}

EventTarget group_target(const AiAccountGroup& group) {
  return EventTarget{"group", group.id, group.name};
}

std::string yes_no(bool value) { return value ? "yes" : "no"; }

// The editable members that differ between `before` and `after`, by their API names.
std::vector<FieldChange> field_changes(const AiAccountFields& before,
                                       const AiAccountFields& after) {
  std::vector<FieldChange> changes;
  // Takes optionals so that the platform, which may be absent, goes through the same comparison as
  // plain strings. An absent value and an empty text count as different.
  const auto compare = [&changes](std::string_view field, const std::optional<std::string>& old,
                                  const std::optional<std::string>& now) {
    if (old != now) changes.push_back(FieldChange{std::string(field), old, now});
  };
  compare("name", before.name, after.name);
  compare("account", before.account, after.account);
  compare("ai_type", before.ai_type, after.ai_type);
  compare("platform", before.platform, after.platform);
  compare("account_type", before.account_type, after.account_type);
  compare("usage_scope", before.usage_scope, after.usage_scope);
  // Lists and flags are compared in their text form, because a FieldChange holds texts.
  compare("dev_tools", join_dev_tools(before.dev_tools), join_dev_tools(after.dev_tools));
  compare("auto_renew", yes_no(before.auto_renew), yes_no(after.auto_renew));
  return changes;
}

// Values $3..$12 of an account's editable members, in the order of the column lists below.
std::vector<Value> field_values(const AiAccountFields& fields) {
  // The INSERT in create_ai_account and the SET list in update_ai_account both count on this
  // order. The folded name and account land in search_name and search_account at $5 and $6, and an
  // absent platform is stored as NULL for optional_text to read back.
  return {fields.name,
          fields.account,
          fold_case(fields.name),
          fold_case(fields.account),
          fields.ai_type,
          fields.platform ? Value(*fields.platform) : Value(nullptr),
          fields.account_type,
          fields.usage_scope,
          join_dev_tools(fields.dev_tools),
          std::int64_t{fields.auto_renew ? 1 : 0}};
}

// A LIKE pattern matching any text that contains `text`.
std::string contains_pattern(std::string_view text) {
  std::string pattern = "%";
  for (char c : text) {
    // The wildcards and the escape character itself get a backslash so that they match literally:
    // "50%" becomes "%50\%%". The LIKE that uses the pattern must name the backslash in an ESCAPE
    // clause.
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

Conditions account_conditions(const AiAccountScope& scope, const AiAccountFilter& filter) {
  // Each value goes in through bind, and the SQL text gets just its placeholder, so a search text
  // or a type name does not become part of the statement.
  Conditions where;
  where.add("a.team_id = " + where.bind(scope.team_id));
  // EXISTS, unlike a join with the binds, cannot repeat an account, and page contents and counts
  // depend on one row for each.
  if (scope.bound_user) {
    where.add(
        "EXISTS (SELECT 1 FROM ai_account_binds b WHERE b.ai_account_id = a.id AND "
        "b.user_id = " +
        where.bind(*scope.bound_user) + ")");
  }
  where.add("a.trashed = " + where.bind(std::int64_t{filter.trash ? 1 : 0}));
  // Added to the trash condition above, not put in its place. When the two ask for different
  // states, no account matches.
  if (filter.trashed_by_status) {
    where.add("a.trashed = " + where.bind(std::int64_t{*filter.trashed_by_status ? 1 : 0}));
  }
  if (!filter.search_key.empty()) {
    // Bound once and its placeholder used for both columns. Those columns hold the output of
    // fold_case and the key is used as it comes, so the caller is expected to pass it folded.
    const std::string pattern = where.bind(contains_pattern(filter.search_key));
    where.add("(a.search_name LIKE " + pattern + " ESCAPE '\\' OR a.search_account LIKE " +
              pattern + " ESCAPE '\\')");
  }
  // Works on optionals: an absent one adds no condition. It follows that a missing group_id means
  // accounts of any group, not those without one.
  const auto equal = [&where](std::string_view column, const auto& value) {
    if (value) where.add(std::string(column) + " = " + where.bind(*value));
  };
  equal("a.ai_type", filter.ai_type);
  equal("a.account_type", filter.account_type);
  equal("a.usage_scope", filter.usage_scope);
  equal("a.group_id", filter.group_id);
  // Kept apart from `equal` because the flag is stored as 0 or 1. The test is for presence, so a
  // filter of false still adds the condition and lists the unpinned accounts.
  if (filter.pinned) where.add("a.pinned = " + where.bind(std::int64_t{*filter.pinned ? 1 : 0}));
  return where;
}

// The team is part of the condition, so a group of another team is reported as absent.
std::optional<AiAccountGroup> select_group(Connection& connection, std::int64_t team_id,
                                           std::int64_t id) {
  const db::Rows rows = connection.query(sql({"SELECT ", group_columns,
                                              " FROM ai_account_groups g WHERE g.id = $1 AND "
                                              "g.team_id = $2"}),
                                         {id, team_id});
  if (rows.empty()) return std::nullopt;
  return read_group(rows.front());
}

AiAccountGroup group_in(Connection& connection, std::int64_t team_id, std::int64_t id) {
  auto group = select_group(connection, team_id, id);
  // Has its own failure name so that set_ai_account_group, which can miss either the account or
  // the group, tells the caller which one it was.
  if (!group) throw Failure("group_not_found");
  return *group;
}

// Compares folded names within the team, so two names that fold to the same key clash. `except_id`
// leaves out the group being renamed, which lets it keep its own key. Call it in the write
// transaction that stores the name, so that the check and the write belong together.
void require_free_group_name(Connection& connection, std::int64_t team_id, const std::string& name,
                             std::int64_t except_id) {
  if (!connection
           .query("SELECT 1 FROM ai_account_groups WHERE team_id = $1 AND name_key = $2 AND "
                  "id <> $3",
                  {team_id, fold_case(name), except_id})
           .empty()) {
    throw Failure("group_name_taken");
  }
}

}  // namespace

PageOf<AiAccount> SqlStore::list_ai_accounts(const AiAccountScope& scope,
                                             const AiAccountFilter& filter, PageRequest request) {
  PageOf<AiAccount> page;
  database_.transact(Access::read, [&](Connection& connection) {
    Conditions where = account_conditions(scope, filter);
    const std::int64_t month = budget_month(unix_now());
    const std::string from = account_source(where, month);
    // Pinned accounts come first, then higher ids. The id is unique, which makes the order
    // complete, so accounts with the same pin state do not change places from one page to the
    // next.
    page =
        read_page<AiAccount>(connection, from, where, account_columns(), "a.pinned DESC, a.id DESC",
                             request, [month](const Row& row) { return read_account(row, month); });
  });
  return page;
}

AiAccount SqlStore::create_ai_account(std::int64_t team_id, const AiAccountFields& fields,
                                      std::int64_t quota, const EventOrigin& origin) {
  AiAccount created;
  database_.transact(Access::write, [&](Connection& connection) {
    // Trashed accounts count as well. With a quota of 3, two live accounts and one in the trash
    // already refuse a fourth; purging frees a place, trashing does not.
    const std::int64_t held =
        connection.query("SELECT COUNT(*) FROM ai_accounts WHERE team_id = $1", {team_id})
            .front()
            .integer(0);
    if (held >= quota) throw Failure("quota_exceeded");
    std::vector<Value> values = field_values(fields);
    // The team and the time become $1 and $2, moving the ten field values to $3 to $12. Both
    // created_at and updated_at use $2, so they are equal in a new account.
    values.insert(values.begin(), {Value(team_id), Value(unix_now())});
    const std::int64_t id =
        connection
            .query(
                "INSERT INTO ai_accounts (team_id, created_at, name, account, search_name, "
                "search_account, ai_type, platform, account_type, usage_scope, dev_tools, "
                "auto_renew, pinned, trashed, revision, updated_at) VALUES ($1, $2, $3, $4, $5, "
                "$6, $7, $8, $9, $10, $11, $12, 0, 0, 1, $2) RETURNING id",
                values)
            .front()
            .integer(0);
    created = team_account(connection, team_id, id);
    // Comparing with default fields lists those members whose value differs from the default.
    // Their old values are then dropped, so the event shows a member being set and not changed
    // from a default.
    std::vector<FieldChange> set_fields = field_changes(AiAccountFields{}, fields);
    for (FieldChange& change : set_fields) change.before.reset();
    event_log::record(connection, team_id, origin, "ai_account_created", account_target(created),
                      set_fields);
  });
  return created;
}

AiAccount SqlStore::update_ai_account(std::int64_t team_id, std::int64_t id,
                                      const AiAccountFields& fields, std::int64_t expected_revision,
                                      const EventOrigin& origin) {
  AiAccount updated;
  database_.transact(Access::write, [&](Connection& connection) {
    const AiAccount current = live_team_account(connection, team_id, id);
    // Refuses an edit based on an older read, before anything is written. If the caller read
    // revision 4 and a launch has since made it 5, the edit fails, because launches and pins move
    // the revision too.
    if (current.revision != expected_revision) throw Failure("revision_conflict");
    event_log::record(connection, team_id, origin, "ai_account_changed", account_target(current),
                      field_changes(current.fields, fields));
    // Another provider would receive the secret, and a local account holds none.
    if ((fields.ai_type != current.fields.ai_type || fields.usage_scope != cloud_sync_scope) &&
        drop_credential(connection, id)) {
      // drop_credential runs only if the first half of the condition holds, and this event is
      // recorded only if a row was really deleted.
      event_log::record(connection, team_id, origin, "credential_removed", account_target(current));
    }
    change_account(connection, id,
                   "name = $3, account = $4, search_name = $5, search_account = $6, "
                   "ai_type = $7, platform = $8, account_type = $9, usage_scope = $10, "
                   "dev_tools = $11, auto_renew = $12",
                   field_values(fields));
    updated = team_account(connection, team_id, id);
  });
  return updated;
}

void SqlStore::set_ai_account_pinned(std::int64_t team_id, std::int64_t id, bool pinned,
                                     const EventOrigin& origin) {
  database_.transact(Access::write, [&](Connection& connection) {
    const AiAccount current = live_team_account(connection, team_id, id);
    // Asking for the state the account already has records no event, yet the revision still moves
    // on below.
    if (current.pinned != pinned) {
      event_log::record(connection, team_id, origin,
                        pinned ? "ai_account_pinned" : "ai_account_unpinned",
                        account_target(current));
    }
    change_account(connection, id, "pinned = $3", {std::int64_t{pinned ? 1 : 0}});
  });
}

AiAccount SqlStore::set_ai_account_group(std::int64_t team_id, std::int64_t id,
                                         std::optional<std::int64_t> group_id,
                                         const EventOrigin& origin) {
  AiAccount moved;
  database_.transact(Access::write, [&](Connection& connection) {
    const AiAccount current = live_team_account(connection, team_id, id);
    const auto group_name = [&](std::optional<std::int64_t> group) -> std::optional<std::string> {
      if (!group) return std::nullopt;
      return group_in(connection, team_id, *group).name;
    };
    // Looked up even when the group stays the same, and before any write, so a group id from
    // outside the team stops the call with group_not_found.
    const std::optional<std::string> after = group_name(group_id);
    if (current.group_id != group_id) {
      event_log::record(connection, team_id, origin, "ai_account_changed", account_target(current),
                        {{"group", group_name(current.group_id), after}});
    }
    // Starts as NULL, which takes the account out of its group when no group id is given.
    std::vector<Value> group{Value(nullptr)};
    if (group_id) group.front() = *group_id;
    change_account(connection, id, "group_id = $3", std::move(group));
    moved = team_account(connection, team_id, id);
  });
  return moved;
}

void SqlStore::trash_ai_account(std::int64_t team_id, std::int64_t id, const EventOrigin& origin) {
  database_.transact(Access::write, [&](Connection& connection) {
    // Uses team_account, not live_team_account, so that trashing twice answers already_trashed.
    const AiAccount current = team_account(connection, team_id, id);
    if (current.trashed) throw Failure("already_trashed");
    event_log::record(connection, team_id, origin, "ai_account_trashed", account_target(current));
    // Sets just the flag. The binds, the credential and the group stay in place, so a restored
    // account has them again.
    change_account(connection, id, "trashed = 1");
  });
}

void SqlStore::restore_ai_account(std::int64_t team_id, std::int64_t id,
                                  const EventOrigin& origin) {
  database_.transact(Access::write, [&](Connection& connection) {
    const AiAccount current = team_account(connection, team_id, id);
    if (!current.trashed) throw Failure("not_trashed");
    event_log::record(connection, team_id, origin, "ai_account_restored", account_target(current));
    change_account(connection, id, "trashed = 0");
  });
}

void SqlStore::purge_ai_account(std::int64_t team_id, std::int64_t id, const EventOrigin& origin) {
  database_.transact(Access::write, [&](Connection& connection) {
    const AiAccount current = team_account(connection, team_id, id);
    // Deleting for good takes two steps: an account must be in the trash first.
    if (!current.trashed) throw Failure("not_trashed");
    event_log::record(connection, team_id, origin, "ai_account_deleted", account_target(current));
    // The rows that refer to the account go before the account itself, so none is left pointing at
    // a missing id at any step.
    connection.execute("DELETE FROM ai_account_binds WHERE ai_account_id = $1", {id});
    drop_credential(connection, id);
    connection.execute("DELETE FROM ai_accounts WHERE id = $1", {id});
  });
}

void SqlStore::launch_ai_account(const AiAccountScope& scope, std::int64_t id,
                                 const EventOrigin& origin) {
  database_.transact(Access::write, [&](Connection& connection) {
    // Unlike the edits above, this takes the caller's scope, so with a bound user the account is
    // looked up as that user sees it.
    const AiAccount current = account_in(connection, scope, id);
    if (current.trashed) throw Failure("account_trashed");
    event_log::record(connection, scope.team_id, origin, "ai_account_launched",
                      account_target(current));
    // $2 is the time that change_account binds itself, so no value is passed and the launch time
    // equals updated_at.
    change_account(connection, id, "last_launched_at = $2");
  });
}

PageOf<AiAccountGroup> SqlStore::list_groups(std::int64_t team_id, PageRequest request) {
  PageOf<AiAccountGroup> page;
  database_.transact(Access::read, [&](Connection& connection) {
    Conditions where;
    where.add("g.team_id = " + where.bind(team_id));
    page = read_page<AiAccountGroup>(connection, "FROM ai_account_groups g", where, group_columns,
                                     "g.id", request, read_group);
  });
  return page;
}

AiAccountGroup SqlStore::create_group(std::int64_t team_id, const std::string& name,
                                      const EventOrigin& origin) {
  AiAccountGroup created;
  database_.transact(Access::write, [&](Connection& connection) {
    // There is no group to leave out yet; 0 stands for an id that no group has.
    require_free_group_name(connection, team_id, name, 0);
    const std::int64_t now = unix_now();
    const std::int64_t id =
        connection
            .query(
                "INSERT INTO ai_account_groups (team_id, name, name_key, revision, created_at, "
                "updated_at) VALUES ($1, $2, $3, 1, $4, $4) RETURNING id",
                {team_id, name, fold_case(name), now})
            .front()
            .integer(0);
    created = group_in(connection, team_id, id);
    event_log::record(connection, team_id, origin, "group_created", group_target(created));
  });
  return created;
}

AiAccountGroup SqlStore::rename_group(std::int64_t team_id, std::int64_t id,
                                      const std::string& name, std::int64_t expected_revision,
                                      const EventOrigin& origin) {
  AiAccountGroup renamed;
  database_.transact(Access::write, [&](Connection& connection) {
    const AiAccountGroup current = group_in(connection, team_id, id);
    if (current.revision != expected_revision) throw Failure("revision_conflict");
    require_free_group_name(connection, team_id, name, id);
    // Recorded with `current`, so the target carries the old name and the change shows both.
    event_log::record(connection, team_id, origin, "group_renamed", group_target(current),
                      {{"name", current.name, name}});
    connection.execute(
        "UPDATE ai_account_groups SET name = $1, name_key = $2, revision = revision + 1, "
        "updated_at = $3 WHERE id = $4",
        {name, fold_case(name), unix_now(), id});
    renamed = group_in(connection, team_id, id);
  });
  return renamed;
}

void SqlStore::delete_group(std::int64_t team_id, std::int64_t id, const EventOrigin& origin) {
  database_.transact(Access::write, [&](Connection& connection) {
    // group_in fails before any write if the group is not in the team, so the statements below can
    // go by id alone.
    event_log::record(connection, team_id, origin, "group_deleted",
                      group_target(group_in(connection, team_id, id)));
    // Frees the accounts first, trashed ones included, so that none keeps the id of a deleted
    // group. Their revision moves on, so an edit begun before this meets revision_conflict.
    connection.execute(
        "UPDATE ai_accounts SET group_id = NULL, revision = revision + 1, updated_at = $1 "
        "WHERE group_id = $2",
        {unix_now(), id});
    connection.execute("DELETE FROM ai_account_groups WHERE id = $1", {id});
  });
}

PageOf<AiAccountBind> SqlStore::list_binds(const BindFilter& filter, PageRequest request) {
  PageOf<AiAccountBind> page;
  database_.transact(Access::read, [&](Connection& connection) {
    Conditions where;
    where.add("b.team_id = " + where.bind(filter.team_id));
    where.add(listed_user);
    if (filter.ai_account_id) where.add("b.ai_account_id = " + where.bind(*filter.ai_account_id));
    if (filter.user_id) where.add("b.user_id = " + where.bind(*filter.user_id));
    // Keeps the binds of accounts that this user is bound to, the user's own included. If account
    // 7 is bound to users 1 and 2 and account 8 to user 3, then user 1 gets both binds of 7 and
    // none of 8.
    if (filter.sharing_user) {
      where.add(
          "EXISTS (SELECT 1 FROM ai_account_binds mine WHERE mine.ai_account_id = "
          "b.ai_account_id AND mine.user_id = " +
          where.bind(*filter.sharing_user) + ")");
    }
    page = read_page<AiAccountBind>(connection, bind_source, where, bind_columns, "b.id", request,
                                    read_bind);
  });
  return page;
}

AiAccountBind SqlStore::create_bind(std::int64_t team_id, std::int64_t ai_account_id,
                                    std::int64_t user_id, const EventOrigin& origin) {
  AiAccountBind created;
  database_.transact(Access::write, [&](Connection& connection) {
    const AiAccount account = team_account(connection, team_id, ai_account_id);
    if (connection
            .query(
                sql({"SELECT 1 FROM users u WHERE u.id = $1 AND u.team_id = $2 AND ", listed_user}),
                {user_id, team_id})
            .empty()) {
      // A user of another team or with an unlisted status gets the same answer as an id that does
      // not exist.
      throw Failure("not_found");
    }
    if (!connection
             .query("SELECT 1 FROM ai_account_binds WHERE ai_account_id = $1 AND user_id = $2",
                    {ai_account_id, user_id})
             .empty()) {
      throw Failure("bind_exists");
    }
    const std::int64_t id =
        connection
            .query(
                "INSERT INTO ai_account_binds (team_id, ai_account_id, user_id, created_at) "
                "VALUES ($1, $2, $3, $4) RETURNING id",
                {team_id, ai_account_id, user_id, unix_now()})
            .front()
            .integer(0);
    // Read back through the join because the email is not stored with the bind.
    created = read_bind(
        connection.query(sql({"SELECT ", bind_columns, bind_source, " WHERE b.id = $1"}), {id})
            .front());
    const EventTarget member = event_log::member_target(connection, user_id);
    // The account is the target and the member who gains access is the subject.
    event_log::record(connection, team_id, origin, "access_granted", account_target(account), {},
                      EventSubject{member.id, member.label});
  });
  return created;
}

void SqlStore::delete_bind(std::int64_t team_id, std::int64_t id, const EventOrigin& origin) {
  database_.transact(Access::write, [&](Connection& connection) {
    // The ids are read before the row is deleted because the event needs them afterwards.
    // Including the team here makes a bind of another team not_found.
    const db::Rows binds = connection.query(
        "SELECT ai_account_id, user_id FROM ai_account_binds WHERE id = $1 AND team_id = $2",
        {id, team_id});
    if (binds.empty()) throw Failure("not_found");
    connection.execute("DELETE FROM ai_account_binds WHERE id = $1", {id});
    const EventTarget member = event_log::member_target(connection, binds.front().integer(1));
    event_log::record(connection, team_id, origin, "access_revoked",
                      account_target(team_account(connection, team_id, binds.front().integer(0))),
                      {}, EventSubject{member.id, member.label});
  });
}

}  // namespace zemko
