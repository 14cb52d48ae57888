// Credentials of AI accounts: who sets them, that they are sealed at rest and never answered,
// the master key file, and its rotation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "db/open_database.hpp"
#include "domain/secret_box.hpp"
#include "support/ai_accounts.hpp"
#include "support/test_database.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

// The last four characters of the two keys, b1a0 and e8f9, are what the tests expect back as
// lastFour. They differ, so a record shows which key is stored.
const std::string openai_key = "sk-test-9f8e7d6c5b4a39281706f5e4d3c2b1a0";
const std::string other_key = "sk-test-0a1b2c3d4e5f60718293a4b5c6d7e8f9";

std::string id_of(const json& record) { return std::to_string(record["id"].get<long long>()); }

std::string credential_path(const json& account) {
  return "/api/v1/ai-accounts/" + id_of(account) + "/credential";
}

// CLOUD_SYNC is needed here: an account built by account_body without it is refused a credential
// with account_is_local.
json cloud_account(const std::string& name, const std::string& ai_type = "codex") {
  return account_body(name, {{"usageScope", "CLOUD_SYNC"}, {"aiType", ai_type}});
}

// Without a URL the baseUrl field is left out rather than sent as null, so the service sees a
// request that doesn't mention it.
json key_body(const std::string& secret, const std::optional<std::string>& base_url = {}) {
  json body = {{"kind", "API_KEY"}, {"secret", secret}};
  if (base_url) body["baseUrl"] = *base_url;
  return body;
}

// Reads in binary so that sealed data and key bytes arrive unchanged. A file that cannot be opened
// gives an empty string, not an error.
std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string base64(const std::string& bytes, int variant) {
  // The encoded length counts the terminating NUL: 3 bytes give 4 characters and a length of 5.
  std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  // Drops that NUL. Left in, it would become part of the text searched for and no leak would ever
  // match.
  text.resize(text.size() - 1);
  return text;
}

// The forms a secret could leak in: itself, hex, and base64 at each of the three alignments it
// can have inside longer data (only the characters that do not depend on its neighbours).
std::vector<std::string> leak_forms(const std::string& secret) {
  // Yields eight forms: the plain text, the hex, and three alignments in each of two base64
  // alphabets. The secret must be at least 7 bytes long; with 6, the unshifted base64 has 8
  // characters, nothing is left after trimming, and an empty form is found in any text.
  std::vector<std::string> forms = {secret};
  std::string hex(secret.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(secret.data()),
                 secret.size());
  // sodium_bin2hex ends its output with a NUL, which must not be part of the form.
  hex.pop_back();
  forms.push_back(hex);
  for (int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_URLSAFE}) {
    // Base64 turns 3 bytes into 4 characters, so the same secret reads differently depending on
    // whether 0, 1 or 2 bytes precede it in its group. The filler bytes produce each of those
    // cases.
    for (std::size_t shift = 0; shift < 3; ++shift) {
      const std::string encoded = base64(std::string(shift, 'x') + secret, variant);
      // The first 4 characters may mix in filler and the last 4 may hold padding or depend on what
      // follows, so both groups go. For the 40-byte openai_key at shift 0, 56 characters are
      // encoded and the middle 48 are kept, covering bytes 3 to 38 counted from 0.
      forms.push_back(encoded.substr(4, encoded.size() - 8));
    }
  }
  return forms;
}

// Checks every form of every secret and goes on after a match. The failure message names the
// place, not the secret or the text that held it.
void expect_no_leak(const std::string& where, const std::string& text,
                    const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    for (const std::string& form : leak_forms(secret)) {
      EXPECT_EQ(text.find(form), std::string::npos) << where << " holds a form of a secret";
    }
  }
}

// googletest builds a new fixture object for each test, so accounts, credentials and collected
// answers do not carry over from one test to the next.
class CredentialsTest : public ::testing::Test, protected ServiceFixture {
 protected:
  // These members are initialised in the order they are declared, after the ServiceFixture base
  // that provides client. The owner must come first, since its token adds the others and creates
  // the account.
  Account owner = register_owner(client, "owner@example.com");
  Account admin = add_member(client, owner, "admin@example.com", "admin");
  Account member = add_member(client, owner, "member@example.com");
  json account = create_account(client, owner.token, cloud_account("Shared"));

  // Every answer the test received, to be searched for the secrets.
  std::string answers;

  // Sends as the given actor and keeps the body, refusals included, for expect_no_leak. Requests
  // sent straight through client are not collected.
  Reply call(const std::string& method, const std::string& target, const std::optional<json>& body,
             const Account& actor) {
    Reply reply = client.send(method, target, body, actor.token);
    answers += reply.body;
    return reply;
  }
  // An answer without a credential field gives null instead of failing, which is how a test sees
  // that an actor cannot read the record.
  json credential(const Account& actor) {
    return call("GET", credential_path(account), std::nullopt, actor).json["credential"];
  }
};

TEST_F(CredentialsTest, OwnerSetsReplacesAndRemoves) {
  const Reply set = call("PUT", credential_path(account), key_body(openai_key), owner);
  ASSERT_EQ(set.status, 200u) << set.body;
  const json record = set.json["credential"];
  EXPECT_EQ(record["set"], true);
  EXPECT_EQ(record["kind"], "API_KEY");
  EXPECT_EQ(record["lastFour"], "b1a0");
  EXPECT_EQ(record["baseUrl"], nullptr);
  EXPECT_EQ(record["setBy"]["email"], "owner@example.com");
  // Reading must give exactly the record that setting answered, setBy included.
  EXPECT_EQ(credential(owner), record);

  const json replaced = call("PUT", credential_path(account),
                             json{{"kind", "BEARER_TOKEN"},
                                  {"secret", other_key},
                                  {"baseUrl", "https://gw.example/v1"}},
                             owner)
                            .json["credential"];
  EXPECT_EQ(replaced["kind"], "BEARER_TOKEN");
  EXPECT_EQ(replaced["lastFour"], "e8f9");
  EXPECT_EQ(replaced["baseUrl"], "https://gw.example/v1");

  EXPECT_EQ(call("DELETE", credential_path(account), std::nullopt, owner).status, 200u);
  // After removal the record can still be read, with set false; it does not turn into a missing
  // one.
  EXPECT_EQ(credential(owner)["set"], false);
  expect_no_leak("an answer", answers, {openai_key, other_key});
}

TEST_F(CredentialsTest, AdminRemovesButNeverSetsOrRepoints) {
  // Starts with a base URL so that both parts the admin tries to change, secret and URL, have a
  // known value to compare afterwards.
  call("PUT", credential_path(account), key_body(openai_key, "https://api.example/v1"), owner);
  const std::vector<std::pair<std::string, json>> refused = {
      {"a new secret", key_body(other_key)},
      {"another base URL", json{{"baseUrl", "https://attacker.example/v1"}}},
  };
  for (const auto& [name, body] : refused) {
    const Reply reply = call("PUT", credential_path(account), body, admin);
    EXPECT_EQ(reply.status, 403u) << name;
    EXPECT_EQ(reply.error(), "forbidden") << name;
  }
  // What the admin reads is the record, never the secret; the record is unchanged.
  const json seen = credential(admin);
  EXPECT_EQ(seen["baseUrl"], "https://api.example/v1");
  EXPECT_EQ(seen["lastFour"], "b1a0");

  EXPECT_EQ(call("DELETE", credential_path(account), std::nullopt, admin).status, 200u);
  EXPECT_EQ(credential(owner)["set"], false);
  expect_no_leak("an answer", answers, {openai_key});
}

// Binding an account to a member opens the record for reading only; setting and removing stay
// forbidden afterwards.
TEST_F(CredentialsTest, MembersReadTheRecordOfBoundAccountsOnly) {
  call("PUT", credential_path(account), key_body(openai_key), owner);
  EXPECT_EQ(credential(member), nullptr);  // not bound: not found
  client.send("POST", "/api/v1/user-ai-account-binds",
              json{{"aiAccountId", account["id"]}, {"userId", member.id()}}, owner.token);
  EXPECT_EQ(credential(member)["lastFour"], "b1a0");
  EXPECT_EQ(call("PUT", credential_path(account), key_body(other_key), member).error(),
            "forbidden");
  EXPECT_EQ(call("DELETE", credential_path(account), std::nullopt, member).error(), "forbidden");
  // The owner reads again to prove that the refused calls changed nothing: a stored other_key
  // would show e8f9, a removal no last four.
  EXPECT_EQ(credential(owner)["lastFour"], "b1a0");
}

TEST_F(CredentialsTest, ABaseUrlWithoutTheSecretRemovesIt) {
  call("PUT", credential_path(account), key_body(openai_key, "https://api.example/v1"), owner);
  // The same URL again leaves the secret where it is.
  EXPECT_EQ(
      call("PUT", credential_path(account), json{{"baseUrl", "https://api.example/v1"}}, owner)
          .json["credential"]["set"],
      true);
  // A changed URL without a secret is accepted with 200, yet the stored secret is dropped, so a
  // key given for one address is never kept for another.
  const Reply moved =
      call("PUT", credential_path(account), json{{"baseUrl", "https://elsewhere.example"}}, owner);
  EXPECT_EQ(moved.status, 200u);
  EXPECT_EQ(moved.json["credential"]["set"], false);
  EXPECT_EQ(credential(owner)["set"], false);
}

// The change is made by the admin, who may not set credentials but can edit the account; the
// removal follows from the edit itself.
TEST_F(CredentialsTest, ChangingTheProviderOrScopeOfTheAccountRemovesIt) {
  const std::vector<std::pair<std::string, json>> changes = {
      {"another provider", {{"aiType", "claude"}}},
      {"this device only", {{"usageScope", "LOCAL"}}},
  };
  for (const auto& [name, change] : changes) {
    call("PUT", credential_path(account), key_body(openai_key), owner);
    json body = cloud_account("Shared");
    // Overwrites only the field named in the case, so the provider and the scope are each tested
    // alone.
    body.update(change);
    // Read anew in each round, after the credential is set, because the previous round's updates
    // moved the revision. The fixture creates a single account, so it is the first item.
    const json current = list_accounts(client, owner.token, "").json["items"][0];
    body["expectedRevision"] = current["revision"];
    ASSERT_EQ(client.send("PUT", "/api/v1/ai-accounts/" + id_of(account), body, admin.token).status,
              200u)
        << name;
    EXPECT_EQ(credential(owner)["set"], false) << name;
    // Back to where it was for the next case.
    body = cloud_account("Shared");
    // Counts on the accepted change having raised the revision by one: read as 5, it is 6 now, and
    // an update expecting 5 would be out of date.
    body["expectedRevision"] = current["revision"].get<long long>() + 1;
    client.send("PUT", "/api/v1/ai-accounts/" + id_of(account), body, owner.token);
  }
}

TEST_F(CredentialsTest, RefusalsNameTheirReason) {
  const json local = create_account(client, owner.token, account_body("Local"));
  const json buddy = create_account(client, owner.token, cloud_account("Buddy", "workbuddy"));
  // Each case carries its own target because some refusals depend on the account, not on the body:
  // the same key_body is refused for the local account and for workbuddy without a URL.
  struct Case {
    std::string name;
    json target;
    json body;
    unsigned status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"local account", local, key_body(openai_key), 409, "account_is_local"},
      {"short secret", account, key_body("sk-short"), 400, "invalid_secret"},
      {"secret with a space", account, key_body("sk-test abcdefghijklmnopqrstu"), 400,
       "invalid_secret"},
      {"unknown kind", account, json{{"kind", "PASSWORD"}, {"secret", openai_key}}, 400,
       "invalid_credential_kind"},
      {"missing kind", account, json{{"secret", openai_key}}, 400, "missing_param"},
      {"plain http", account, key_body(openai_key, "http://api.example"), 400, "invalid_base_url"},
      {"user information", account, key_body(openai_key, "https://me:pw@api.example"), 400,
       "invalid_base_url"},
      {"no host", account, key_body(openai_key, "https:///v1"), 400, "invalid_base_url"},
      {"workbuddy without URL", buddy, key_body(openai_key), 400, "base_url_required"},
  };
  for (const Case& c : cases) {
    const Reply reply = call("PUT", credential_path(c.target), c.body, owner);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_EQ(reply.error(), c.code) << c.name;
  }
  // The same account and secret pass once a URL is given, so the refusal above was about the URL
  // alone.
  EXPECT_EQ(
      call("PUT", credential_path(buddy), key_body(openai_key, "https://buddy.example/v1"), owner)
          .status,
      200u);
  // Several refused bodies aimed at this account held a well-formed key; none of them may have
  // been stored.
  EXPECT_EQ(credential(owner)["set"], false);
  expect_no_leak("an answer", answers, {openai_key});
}

// Holding AI_CREDENTIAL_MANAGE goes with setting a credential. Removing one does not need it, as
// the admin, who lacks it, can still delete.
TEST_F(CredentialsTest, TheRoleMatrixGivesTheRightToTheOwnerOnly) {
  const json presets = client.get("/api/v1/team/role-presets", member.token).json;
  const auto holds = [&](const std::string& role) {
    const json& codes = presets["roles"][role];
    return std::find(codes.begin(), codes.end(), "AI_CREDENTIAL_MANAGE") != codes.end();
  };
  EXPECT_TRUE(holds("owner"));
  EXPECT_FALSE(holds("admin"));
  EXPECT_FALSE(holds("member"));
}

// --- At rest ---------------------------------------------------------------------------------

TEST(CredentialsAtRest, NoFileLogBackupOrAnswerHoldsTheSecret) {
  // Declared outside the block so that the directory outlives the service and its files can be
  // searched after the stop.
  TempDir dir;
  std::vector<std::string> secrets;
  std::string answers;
  {
    ServiceProcess service(dir.path());
    const HttpClient client(service.port());
    const Account owner = register_owner(client, "owner@example.com");
    for (int i = 0; i < 4; ++i) {
      const json account =
          create_account(client, owner.token, cloud_account("A" + std::to_string(i)));
      // Each account gets a different secret, so a leak of any single one is found.
      secrets.push_back(openai_key + "-" + std::to_string(i) + "Zq");
      const Reply set =
          client.send("PUT", credential_path(account), key_body(secrets.back()), owner.token);
      ASSERT_EQ(set.status, 200u) << set.body;
      answers += set.body + client.get(credential_path(account), owner.token).body;
    }
    // Written while the service runs: the live files, the write-ahead log included.
    expect_no_leak("the database", stored_text(dir.path()), secrets);
    // The backup command is run on the SQLite file, so this part is left out on PostgreSQL. It
    // runs while the service still has the database open.
    if (!on_postgres()) {
      const auto copy = dir.path() / "backup.db";
      const std::string command = std::string(ZEMKO_SERVICE_BINARY) +
                                  " backup --db sqlite:" + (dir.path() / "service.db").string() +
                                  " --to " + copy.string() + " > /dev/null";
      ASSERT_EQ(std::system(command.c_str()), 0);
      expect_no_leak("the backup", file_bytes(copy), secrets);
    }
    // Stopped before its output is read, so lines written during shutdown are searched too.
    service.stop();
    expect_no_leak("the access log and the service's output", service.output(), secrets);
  }
  // Searched a second time because closing a SQLite database can move the write-ahead log into the
  // main file.
  expect_no_leak("the database", stored_text(dir.path()), secrets);
  expect_no_leak("an answer", answers, secrets);
}

TEST(CredentialsAtRest, TheServiceRefusesToStartWithoutItsKeyFile) {
  TempDir dir;
  {
    ServiceProcess service(dir.path());
    const HttpClient client(service.port());
    const Account owner = register_owner(client, "owner@example.com");
    const json account = create_account(client, owner.token, cloud_account("Kept"));
    client.send("PUT", credential_path(account), key_body(openai_key), owner.token);
  }
  const auto key_file = dir.path() / "service.key";
  // The mask keeps only the permission bits, which must be exactly 0600: read and write for the
  // owner, nothing for group or others.
  EXPECT_EQ(std::filesystem::status(key_file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto kept = dir.path() / "kept.key";
  // Moved aside rather than deleted, since the last step needs the original key back.
  std::filesystem::rename(key_file, kept);
  // A refused start shows up as a runtime_error from the ServiceProcess constructor, with the
  // service's message in its text. ADD_FAILURE does not throw, so an unexpected start is reported
  // and the test goes on.
  try {
    ServiceProcess refused(dir.path());
    ADD_FAILURE() << "started without its key file";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("is missing"), std::string::npos) << error.what();
  }
  // A newly made key could not open the secret already stored. The copy below also needs this path
  // free, as copy_file fails on an existing target.
  EXPECT_FALSE(std::filesystem::exists(key_file)) << "a new key was made";

  // Another key file is no better than none.
  TempDir other;
  { ServiceProcess elsewhere(other.path()); }
  // This is a well-formed key file made by a service with its own directory, so only its not
  // matching the database can cause the refusal.
  std::filesystem::copy_file(other.path() / "service.key", key_file);
  try {
    ServiceProcess refused(dir.path());
    ADD_FAILURE() << "started with another key file";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("does not belong"), std::string::npos) << error.what();
  }
  std::filesystem::remove(key_file);
  std::filesystem::rename(kept, key_file);
  // Starting again with the original file shows that the two refused starts left the database
  // usable.
  ServiceProcess restored(dir.path());
  const HttpClient client(restored.port());
  EXPECT_EQ(client.get("/healthz").status, 200u);
}

// --- Rotation --------------------------------------------------------------------------------

CommandRun rotate(const std::filesystem::path& dir) {
  return run_service("rotate-key --db '" + database_url(dir) + "' --key-file " +
                     (dir / "service.key").string());
}

// Every stored secret, opened with the key file as it is now, by account id.
std::map<long long, std::string> open_all(const std::filesystem::path& dir) {
  const KeyRing ring = KeyRing::load(dir / "service.key");
  const auto database = db::open_database(database_url(dir), 1);
  std::map<long long, std::string> opened;
  database->transact(db::Access::read, [&](db::Connection& connection) {
    for (const db::Row& row : connection.query(
             "SELECT team_id, ai_account_id, key_id, sealed FROM ai_account_credentials", {})) {
      // The binding is built from the row's own team and account ids and must match the one used
      // for sealing. The key id travels with the ciphertext because, after an interrupted
      // rotation, rows may be sealed with different keys.
      opened[row.integer(1)] = ring.open(SealedSecret{row.integer(2), row.text(3)},
                                         SecretBinding{row.integer(0), row.integer(1)});
    }
  });
  return opened;
}

class RotationTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::map<long long, std::string> secrets;

  void SetUp() override {
    // Local to SetUp, so the service is gone before a test rotates the key or edits the table.
    ServiceProcess service(dir.path());
    const HttpClient client(service.port());
    const Account owner = register_owner(client, "owner@example.com");
    // With this many rows, rotation lasts long enough for a kill to land between the first and the
    // last.
    for (int i = 0; i < 120; ++i) {
      const json account =
          create_account(client, owner.token, cloud_account("R" + std::to_string(i)));
      const std::string secret = openai_key + "-rotated-" + std::to_string(i);
      // A fatal failure here makes googletest skip the test body, so no test runs on a partly
      // filled map.
      ASSERT_EQ(client.send("PUT", credential_path(account), key_body(secret), owner.token).status,
                200u);
      secrets[account["id"].get<long long>()] = secret;
    }
  }
};

TEST_F(RotationTest, InterruptedBySigkillAndRunAgainEverySecretOpens) {
  const auto key_file = dir.path() / "service.key";
  const std::string first_key = file_bytes(key_file);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string url = database_url(dir.path());
    execl(ZEMKO_SERVICE_BINARY, ZEMKO_SERVICE_BINARY, "rotate-key", "--db", url.c_str(),
          "--key-file", key_file.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the destructors and test teardown that the child
    // copied from its parent, which would otherwise remove the shared temporary directory.
    _exit(127);
  }
  // Killed once the new key is on disk, somewhere among the re-sealed secrets.
  while (file_bytes(key_file) == first_key && waitpid(pid, nullptr, WNOHANG) == 0) {
    std::this_thread::yield();
  }
  kill(pid, SIGKILL);
  // Waits until the killed process is really gone, so nothing writes to the database or key file
  // while they are read. If the loop already collected the child, this returns at once.
  waitpid(pid, nullptr, 0);
  // Wherever the kill landed, the key file must open every row. While old and new rows are mixed
  // it therefore has to hold both keys.
  EXPECT_EQ(open_all(dir.path()), secrets);

  const CommandRun again = rotate(dir.path());
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_NE(file_bytes(key_file), first_key);
  // A completed run leaves one key. Together with the next check this shows that the old key was
  // dropped only with every row sealed under the new one.
  EXPECT_EQ(KeyRing::load(key_file).keys().size(), 1u);
  EXPECT_EQ(open_all(dir.path()), secrets);
  expect_no_leak("the rotation's output", again.output, {secrets.begin()->second});

  // The service starts with the new key file and seals new secrets with it.
  ServiceProcess service(dir.path());
  const HttpClient client(service.port());
  EXPECT_EQ(client.get("/healthz").status, 200u);
}

TEST_F(RotationTest, ACiphertextCopiedToAnotherAccountDoesNotOpen) {
  // The map is ordered by account id, so these are the two lowest ids.
  const long long first = secrets.begin()->first;
  const long long second = std::next(secrets.begin())->first;
  // Only the ciphertext is copied. Both rows were sealed under the same key, so what no longer
  // fits is the account id in the binding, not the key.
  execute_sql(dir.path(),
              "UPDATE ai_account_credentials SET sealed = (SELECT sealed FROM "
              "ai_account_credentials WHERE ai_account_id = " +
                  std::to_string(first) + ") WHERE ai_account_id = " + std::to_string(second));
  const CommandRun run = rotate(dir.path());
  // Rotation has to open a secret before sealing it again, so the misplaced one ends the run with
  // an error instead of being sealed under the wrong account.
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("does not open"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace zemko::test
