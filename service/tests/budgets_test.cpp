// Monthly token budgets: who reads and sets them, what they answer, and that reservations
// against them are atomic across service instances sharing one database.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <latch>
#include <thread>
#include <vector>

#include "db/open_database.hpp"
#include "domain/failure.hpp"
#include "store/budget_store.hpp"
#include "support/ai_accounts.hpp"
#include "support/test_database.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

// Drives the budget endpoints over HTTP through a service fixture and, where reservations matter,
// opens the fixture's database a second time and calls BudgetStore on it directly. Budgets are set
// through the API, use is put in by SQL or by reserving, settling and releasing, and the outcome
// is read back through the API, so both sides meet in one database. gtest builds a new fixture for
// each test, so nothing carries over between tests. The expected figures follow one rule: what
// remains is the budget less used and reserved, not below zero, and null where there is no budget.
std::string id_text(long long id) { return std::to_string(id); }

std::string account_budget_path(long long id) {
  return "/api/v1/ai-accounts/" + id_text(id) + "/budget";
}
// The same path serves the owner and an admin too: the tests use it with their ids as well as with
// a member's.
std::string member_budget_path(long long id) {
  return "/api/v1/sub-users/" + id_text(id) + "/budget";
}

// Taken in UTC, as month_key below is, because answers are compared with it as text such as
// "2025-03"; local time would name another month for some hours around its turn.
std::string this_month() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // Seven characters and the terminator fit easily. When a result does not fit, strftime returns 0
  // and the array's content is unspecified.
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m", &utc);
  return text;
}

// A team with an owner, an admin, two members, an AI account bound to the first member and one
// bound to nobody, and another team.
class BudgetsTest : public ::testing::Test {
 protected:

  // Runs inside the initialisers of bound and unbound, so client and owner have to be declared
  // before those two.
  long long new_account(const std::string& name) {
    return create_account(client, owner.token, account_body(name))["id"].get<long long>();
  }

  // Takes the bare value, a number or null, and wraps it in a well-formed body. Tests of malformed
  // bodies go round it and use client.send.
  Reply put_budget(const std::string& path, const json& monthly, const std::string& token) {
    return client.send("PUT", path, json{{"monthlyTokens", monthly}}, token);
  }

  // Members are initialised in the order they are declared, and each step here needs the ones
  // above: the client lives in the fixture, the accounts are made through the client, and
  // new_account needs the owner's token. Moving a line up would use an object that is not yet
  // constructed.
  ServiceFixture fixture;
  HttpClient& client = fixture.client;
  Account owner = register_owner(client, "owner@budgets.example");
  Account admin = add_member(client, owner, "admin@budgets.example", "admin");
  Account member = add_member(client, owner, "member@budgets.example");
  Account other_member = add_member(client, owner, "other@budgets.example");
  // Registers by itself and not through add_member, which is what places it in another team.
  Account stranger = register_owner(client, "stranger@elsewhere.example", "Elsewhere");
  long long bound = new_account("bound");
  long long unbound = new_account("unbound");

  // The binding is made here and not in an initialiser because ASSERT_ macros return from the
  // function, which has to be void. When one fails in SetUp, gtest skips the test body.
  void SetUp() override {
    const Reply bind = client.send("POST", "/api/v1/user-ai-account-binds",
                                   json{{"aiAccountId", bound}, {"userId", member.id()}},
                                   owner.token);
    ASSERT_EQ(bind.status, 201u) << bind.body;
  }
};

// Two kinds of refusal are kept apart. Another team's caller gets 404 on accounts and members
// alike, as if the id did not exist, and so does a member on an account not bound to it. A caller
// of the same team whose role falls short gets 403.
TEST_F(BudgetsTest, WhoMayReadAndSetWhichBudget) {
  struct Case {
    const char* name;
    const Account& caller;
    const char* method;
    std::string path;
    unsigned status;
    // Empty for a granted call. It is compared in those rows too, so a success must carry no error
    // code.
    const char* error;
  };
  // The rows share one fixture and run in order, so a budget set by one still stands in the next.
  // Only status and error are checked, so no row depends on an amount.
  const Case cases[] = {
      {"owner sets an account's", owner, "PUT", account_budget_path(bound), 200, ""},
      {"admin sets an account's", admin, "PUT", account_budget_path(unbound), 200, ""},
      {"member sets an account's", member, "PUT", account_budget_path(bound), 403, "forbidden"},
      {"member reads a bound account's", member, "GET", account_budget_path(bound), 200, ""},
      {"member reads an unbound account's", member, "GET", account_budget_path(unbound), 404,
       "not_found"},
      {"another team reads an account's", stranger, "GET", account_budget_path(bound), 404,
       "not_found"},
      {"another team sets an account's", stranger, "PUT", account_budget_path(bound), 404,
       "not_found"},
      {"owner sets a member's", owner, "PUT", member_budget_path(member.id()), 200, ""},
      {"owner sets an admin's", owner, "PUT", member_budget_path(admin.id()), 200, ""},
      {"owner sets its own", owner, "PUT", member_budget_path(owner.id()), 403, "forbidden"},
      {"admin sets a member's", admin, "PUT", member_budget_path(member.id()), 200, ""},
      {"admin sets its own", admin, "PUT", member_budget_path(admin.id()), 403, "sub_forbidden"},
      {"member sets its own", member, "PUT", member_budget_path(member.id()), 403,
       "sub_forbidden"},
      {"another team sets a member's", stranger, "PUT", member_budget_path(member.id()), 404,
       "not_found"},
      {"member reads its own", member, "GET", member_budget_path(member.id()), 200, ""},
      {"owner reads its own", owner, "GET", member_budget_path(owner.id()), 200, ""},
      {"member reads another's", member, "GET", member_budget_path(other_member.id()), 403,
       "sub_forbidden"},
      {"admin reads a member's", admin, "GET", member_budget_path(other_member.id()), 200, ""},
      {"another team reads a member's", stranger, "GET", member_budget_path(member.id()), 404,
       "not_found"},
  };
  for (const Case& c : cases) {
    // PUT rows send 5000, an amount in range, so that a refusal can only come from who is calling.
    const Reply reply = std::string(c.method) == "GET"
                            ? client.get(c.path, c.caller.token)
                            : put_budget(c.path, 5000, c.caller.token);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_EQ(reply.error(), c.error) << c.name;
  }
}

// The owner may set both of these budgets, as the table above shows, so each 400 here comes from
// the body alone.
TEST_F(BudgetsTest, RefusesBudgetsOutsideTheirRange) {
  struct Case {
    const char* name;
    std::optional<json> body;
    const char* error;
  };
  // 9007199254740992 is 2^53, the first value past the range; up to 2^53 - 1 a double holds each
  // integer exactly. The text and fraction rows show that values are neither converted nor
  // rounded. An object without the field has a code of its own, missing_param, while an array is
  // invalid_request although it lacks the field too.
  const Case cases[] = {
      {"no member", json::object(), "missing_param"},
      {"negative", json{{"monthlyTokens", -1}}, "invalid_request"},
      {"past 2^53 - 1", json{{"monthlyTokens", 9007199254740992LL}}, "invalid_request"},
      {"text", json{{"monthlyTokens", "1000"}}, "invalid_request"},
      {"fraction", json{{"monthlyTokens", 10.5}}, "invalid_request"},
      {"not an object", json::array({1000}), "invalid_request"},
  };
  for (const std::string& path : {account_budget_path(bound), member_budget_path(member.id())}) {
    for (const Case& c : cases) {
      // Sent directly, since put_budget would wrap the body in a valid object.
      const Reply reply = client.send("PUT", path, c.body, owner.token);
      EXPECT_EQ(reply.status, 400u) << path << " " << c.name << ": " << reply.body;
      EXPECT_EQ(reply.error(), c.error) << path << " " << c.name;
    }
  }
}

TEST_F(BudgetsTest, AnswersTheBudgetWithTheMonthsUseAndWhatRemains) {
  // The table keys a month by a number, year times 100 plus month. tm_year counts from 1900 and
  // tm_mon from 0, so March 2025 is (125 + 1900) * 100 + 2 + 1 = 202503.
  const auto month_key = [] {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return std::to_string((utc.tm_year + 1900) * 100 + utc.tm_mon + 1);
  }();
  // An upsert, because from the second case on the row for this subject and month already exists.
  // It replaces the figures and does not add to them, so each case starts from its own numbers.
  const auto record_use = [&](const char* subject, long long id, int used, int reserved) {
    execute_sql(fixture.dir.path(),
                "INSERT INTO budget_months (subject, subject_id, month, used, reserved) VALUES ('" +
                    std::string(subject) + "', " + id_text(id) + ", " + month_key + ", " +
                    std::to_string(used) + ", " + std::to_string(reserved) +
                    ") ON CONFLICT (subject, subject_id, month) DO UPDATE SET used = excluded.used, "
                    "reserved = excluded.reserved");
  };
  struct Case {
    const char* name;
    json monthly;
    int used;
    int reserved;
    json remaining;
  };
  // Partly used: 1000 - 300 - 200 leaves 500. Used past the budget: 1000 - 1200 would be -200 and
  // is answered as 0. Null sets no budget, so nothing can be said to remain even with 700 used,
  // while 0 is a budget like another, with 0 left.
  const Case cases[] = {
      {"nothing used", 1000, 0, 0, 1000},
      {"partly used and reserved", 1000, 300, 200, 500},
      {"used past the budget", 1000, 1200, 0, 0},
      {"no budget", nullptr, 700, 50, nullptr},
      {"a zero budget", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Pairs each path with the subject name and id under which the table keeps the same budget, so
    // one loop body covers both kinds.
    const std::pair<std::string, std::pair<const char*, long long>> subjects[] = {
        {account_budget_path(bound), {"account", bound}},
        {member_budget_path(member.id()), {"member", member.id()}}};
    for (const auto& [path, subject] : subjects) {
      // Written before the budget is set, so that the PUT's own answer already has to show the
      // use.
      record_use(subject.first, subject.second, c.used, c.reserved);
      const Reply set = put_budget(path, c.monthly, admin.token);
      ASSERT_EQ(set.status, 200u) << set.body;
      // The whole object is compared, so a field too many fails as well as one missing.
      const json expected = {{"month", this_month()},
                             {"monthlyTokens", c.monthly},
                             {"used", c.used},
                             {"reserved", c.reserved},
                             {"remaining", c.remaining}};
      EXPECT_EQ(set.json["budget"], expected) << c.name << " " << path;
      // Read as the member, who may see both: the account is bound to it and the other record is
      // its own.
      EXPECT_EQ(client.get(path, member.token).json["budget"], expected) << c.name << " " << path;
    }
  }
}

// The budget of the month as an answer shows it.
json budget_answer(const json& monthly, long long used, long long reserved, const json& remaining) {
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, not
  // an array.
  return {{"month", this_month()},
          {"monthlyTokens", monthly},
          {"used", used},
          {"reserved", reserved},
          {"remaining", remaining}};
}

// The item of a list's answer with the id `id`, or null when the list does not hold it.
json item_with_id(const Reply& list, long long id) {
  // An error answer need not hold items, and reading an absent key of a const json object with []
  // is undefined behaviour.
  if (!list.json.is_object() || !list.json.contains("items")) return nullptr;
  for (const json& item : list.json["items"]) {
    if (item["id"] == id) return item;
  }
  // Becomes a json null, which the callers' is_object check turns into a failure that names the
  // case.
  return nullptr;
}

// Every answer that holds an AI account or a member holds its budget of the month too, the same
// as the budget's own call answers; a member sees the budgets of the accounts bound to it.
TEST_F(BudgetsTest, AccountAndMemberAnswersHoldTheirBudgetOfTheMonth) {
  // Both budgets have to stand before the table of cases is built, because building it sends the
  // requests.
  ASSERT_EQ(put_budget(account_budget_path(bound), 1000, owner.token).status, 200u);
  ASSERT_EQ(put_budget(member_budget_path(member.id()), 2000, owner.token).status, 200u);
  // A relayed call that ended, one still running, and another month's use, which counts not.
  auto database = db::open_database(database_url(fixture.dir.path()), 2);
  // Works on the service's own database, so what is reserved here shows in the answers of the API.
  BudgetStore store(*database);
  const std::int64_t now = std::time(nullptr);
  // Holds 400 on the account and the member at once. Settling below puts 150 used in place of the
  // 400 held, and the next call holds 100 more, so both months end at 150 used and 100 reserved.
  const Reservation ended = store.reserve(BudgetClaim{member.id(), bound, 400, now});
  database->transact(db::Access::write, [&](db::Connection& connection) {
    // settle_month works on a connection and not on the store, so the caller supplies the write
    // transaction. Month and amount come from the reservation, so the row settled is the row that
    // was charged.
    settle_month(connection, member.id(), bound, ended.month, ended.amount, 150);
  });
  // The result is dropped on purpose: the hold lives in the database until it is settled or
  // released, and nothing here does either.
  store.reserve(BudgetClaim{member.id(), bound, 100, now});
  // 200001 is January 2000. Were months added up, used would read 1050 and not 150.
  execute_sql(fixture.dir.path(),
              "INSERT INTO budget_months (subject, subject_id, month, used, reserved) VALUES "
              "('account', " + id_text(bound) + ", 200001, 900, 0), ('member', " +
                  id_text(member.id()) + ", 200001, 900, 0)");
  // 1000 - 150 - 100 = 750 for the account, and 2000 - 150 - 100 = 1750 for the member.
  const json account_budget = budget_answer(1000, 150, 100, 750);
  const json member_budget = budget_answer(2000, 150, 100, 1750);
  // With no row for the month, use and reservations are answered as 0, not as null.
  const json no_budget = budget_answer(nullptr, 0, 0, nullptr);

  struct Case {
    const char* name;
    Reply reply;
    json record;
    json expected;
  };
  // The record is copied out before the reply is moved into the case, so it does not depend on the
  // moved object. The reply is kept for the failure messages.
  const auto listed = [&](const char* name, const std::string& path, const Account& caller,
                          long long id, json expected) {
    Reply reply = client.get(path, caller.token);
    json record = item_with_id(reply, id);
    return Case{name, std::move(reply), std::move(record), std::move(expected)};
  };
  // value() throws when called on something other than an object, hence the check before it; an
  // absent field gives null.
  const auto answered = [](const char* name, Reply reply, const char* member, json expected) {
    json record = reply.json.is_object() ? reply.json.value(member, json()) : json();
    return Case{name, std::move(reply), std::move(record), std::move(expected)};
  };
  // The requests are sent while this array is built, in the order written, as braced initialisers
  // are evaluated left to right. The lists are therefore read before an account is moved and
  // before new ones are created.
  const Case cases[] = {
      listed("owner lists a bound account", "/api/v1/ai-accounts", owner, bound, account_budget),
      listed("owner lists an account without budget or use", "/api/v1/ai-accounts", owner,
             unbound, no_budget),
      listed("member lists a bound account", "/api/v1/ai-accounts", member, bound,
             account_budget),
      listed("admin lists a member", "/api/v1/sub-users", admin, member.id(), member_budget),
      listed("admin lists the owner", "/api/v1/sub-users", admin, owner.id(), no_budget),
      answered("owner moves an account",
               client.send("PUT", "/api/v1/ai-accounts/" + id_text(bound) + "/group",
                           json{{"groupId", nullptr}}, owner.token),
               "aiAccount", account_budget),
      answered("owner creates an account",
               client.send("POST", "/api/v1/ai-accounts", account_body("new"), owner.token),
               "aiAccount", no_budget),
      answered("owner creates a member",
               client.send("POST", "/api/v1/sub-users",
                           json{{"email", "new@budgets.example"}, {"password", "password-123"}},
                           owner.token),
               "user", no_budget),
  };
  for (const Case& c : cases) {
    ASSERT_LT(c.reply.status, 300u) << c.name << ": " << c.reply.body;
    // Stops at a missing record, since reading a key of a const null value throws and would hide
    // which case failed.
    ASSERT_TRUE(c.record.is_object()) << c.name << ": " << c.reply.body;
    EXPECT_EQ(c.record["budget"], c.expected) << c.name;
  }
  // The budget's own calls answer the same.
  EXPECT_EQ(client.get(account_budget_path(bound), member.token).json["budget"], account_budget);
  EXPECT_EQ(client.get(member_budget_path(member.id()), member.token).json["budget"],
            member_budget);
}

// A member lists only the accounts bound to it, and no member records at all: it sees its own
// budget by its own call and no other member's.
TEST_F(BudgetsTest, AMemberSeesNoBudgetBeyondItsOwnAndItsAccounts) {
  // Sets budgets on exactly what the member must not see, so that a leak would have figures to
  // show.
  ASSERT_EQ(put_budget(account_budget_path(unbound), 1000, owner.token).status, 200u);
  ASSERT_EQ(put_budget(member_budget_path(other_member.id()), 1000, owner.token).status, 200u);
  const Reply accounts = client.get("/api/v1/ai-accounts", member.token);
  ASSERT_EQ(accounts.status, 200u) << accounts.body;
  // Asserted because the next lines read element 0, which has to exist.
  ASSERT_EQ(accounts.json["items"].size(), 1u) << accounts.body;
  EXPECT_EQ(accounts.json["items"][0]["id"], bound);
  EXPECT_EQ(accounts.json["items"][0]["budget"], budget_answer(nullptr, 0, 0, nullptr));
  const Reply members = client.get("/api/v1/sub-users", member.token);
  EXPECT_EQ(members.status, 403u) << members.body;
  EXPECT_EQ(members.error(), "sub_forbidden");
}

// Two pools on one database stand for two instances: their reservations race for the last of a
// budget, and exactly as many as fit are granted, whichever budget is the tighter.
TEST_F(BudgetsTest, ReservationsAreAtomicAcrossInstances) {
  struct Case {
    const char* name;
    json account_budget;
    json member_budget;
    const char* refusal;
  };
  // The tighter budget is 1000 in each row and the refusal must name it. In the last row the
  // account's 5000 would hold all the calls, so only the member's budget can refuse.
  const Case cases[] = {
      {"the account's budget", 1000, nullptr, "account_budget_exhausted"},
      {"the member's budget", nullptr, 1000, "member_budget_exhausted"},
      {"the member's budget, the account's larger", 5000, 1000, "member_budget_exhausted"},
  };
  constexpr int calls = 24;
  // 24 calls of 100 ask for 2400 of a budget of 1000, so 10 fit and 14 do not.
  constexpr std::int64_t estimate = 100;
  for (const Case& c : cases) {
    // A new account and a new member for each row, because what the row before reserved would
    // still count. The account's id keeps the member's address unique.
    const long long account = new_account(std::string("race ") + c.name);
    const Account caller = add_member(client, owner, "race-" + std::to_string(account) +
                                                         "@budgets.example");
    ASSERT_EQ(put_budget(account_budget_path(account), c.account_budget, owner.token).status, 200u);
    ASSERT_EQ(put_budget(member_budget_path(caller.id()), c.member_budget, owner.token).status,
              200u);
    const std::string url = database_url(fixture.dir.path());
    // Two separate handles, so a lock inside one of them could not order the calls of the other;
    // only the database can.
    auto first_db = db::open_database(url, 4);
    auto second_db = db::open_database(url, 4);
    BudgetStore first(*first_db);
    BudgetStore second(*second_db);
    std::atomic<int> granted{0};
    std::atomic<int> refused{0};
    // Holds each thread until all have arrived, so the reservations overlap and do not run one by
    // one as threads start. The count must equal the number of threads, or they would wait for
    // ever.
    std::latch start(calls);
    std::vector<std::thread> threads;
    for (int i = 0; i < calls; ++i) {
      // i is captured by value because the loop changes it while threads run. The rest is captured
      // by reference and outlives the threads, which are joined below.
      threads.emplace_back([&, i] {
        BudgetStore& store = i % 2 == 0 ? first : second;
        start.arrive_and_wait();
        // reserve reports a refusal by throwing Failure. An exception of another type would leave
        // the thread's function and end the test process.
        try {
          store.reserve(BudgetClaim{caller.id(), account, estimate, std::time(nullptr)});
          ++granted;
        } catch (const Failure& failure) {
          EXPECT_EQ(failure.code(), c.refusal) << c.name;
          ++refused;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    // More than ten would mean that two calls counted on the same remainder, fewer that one was
    // turned away with room left.
    EXPECT_EQ(granted.load(), 10) << c.name;
    EXPECT_EQ(refused.load(), calls - 10) << c.name;
    // A refusal takes nothing from the other budget either.
    for (const std::string& path : {account_budget_path(account), member_budget_path(caller.id())}) {
      const json budget = client.get(path, owner.token).json["budget"];
      // In the last row the account has room for all 24 calls. Had refused ones stayed booked on
      // it, this would read 2400 and not 1000.
      EXPECT_EQ(budget["reserved"], 10 * estimate) << c.name << " " << path;
      EXPECT_EQ(budget["used"], 0) << c.name << " " << path;
    }
  }
}

// Follows one budget of 1000: two holds of 400 make 800, settling the first leaves 150 used and
// 400 held, and releasing the second leaves 150 used and nothing held.
TEST_F(BudgetsTest, SettlingReplacesTheReservationAndGivingBackFreesIt) {
  const std::string url = database_url(fixture.dir.path());
  auto database = db::open_database(url, 2);
  BudgetStore store(*database);
  ASSERT_EQ(put_budget(account_budget_path(bound), 1000, owner.token).status, 200u);
  const std::int64_t now = std::time(nullptr);
  const Reservation settled = store.reserve(BudgetClaim{member.id(), bound, 400, now});
  const Reservation given_back = store.reserve(BudgetClaim{member.id(), bound, 400, now});
  // Only 200 are left here, so a third hold of 400 is refused.
  EXPECT_THROW(store.reserve(BudgetClaim{member.id(), bound, 400, now}), Failure);
  // As a relayed call's record settles it, in its own transaction.
  database->transact(db::Access::write, [&](db::Connection& connection) {
    settle_month(connection, member.id(), bound, settled.month, settled.amount, 150);
  });
  // Takes the whole reservation, which carries what has to be given back; unlike settle_month it
  // is called on the store, without a transaction around it.
  store.release(given_back);
  const json budget = client.get(account_budget_path(bound), member.token).json["budget"];
  EXPECT_EQ(budget["used"], 150);
  EXPECT_EQ(budget["reserved"], 0);
  EXPECT_EQ(budget["remaining"], 850);
  const json own = client.get(member_budget_path(member.id()), member.token).json["budget"];
  // Use is booked on the member although only the account has a budget, so a budget set later in
  // the month starts from the use so far.
  EXPECT_EQ(own["used"], 150) << "the member's month counts without a budget too";
  EXPECT_EQ(own["monthlyTokens"], nullptr);
  // What is freed can be reserved again.
  EXPECT_NO_THROW(store.reserve(BudgetClaim{member.id(), bound, 850, now}));
  // The 850 just granted fit exactly, so refusal begins one token past the budget and not at it.
  EXPECT_THROW(store.reserve(BudgetClaim{member.id(), bound, 1, now}), Failure);
}

}  // namespace
}  // namespace zemko::test
