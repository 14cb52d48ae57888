// Whole requests through the service's application on a real SQLite database, signed in as a
// team's owner: every route's body, query and path parameters as a client could send them. A
// request is refused with an error code or served; it never fails with a 500.
// Input: requests separated by lines "===", sent in order to a fresh service, so that a failing
// input replays by itself. Each request is "METHOD TARGET" on the first line, then header lines up
// to an empty line (Authorization replaces the owner's token; Idempotency-Key and Origin are
// passed on), then the body.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "api/application.hpp"
#include "db/open_database.hpp"
#include "store/budget_store.hpp"
#include "store/credential_store.hpp"
#include "store/sql_store.hpp"

namespace {

using namespace zemko;

constexpr std::string_view request_separator = "\n===\n";

void expect(bool condition) {
  if (!condition) std::abort();
}

const Settings& settings() {
  static const Settings settings = [] {
    Settings s;
    s.public_url = "https://team.example";
    s.password_cost = PasswordCost{1, 8};
    return s;
  }();
  return settings;
}

// A master key of this process's own, its file removed once read.
KeyRing fuzz_keys() {
  const auto file =
      std::filesystem::temp_directory_path() / ("zemko-fuzz-" + std::to_string(getpid()) + ".key");
  std::filesystem::remove(file);
  KeyRing keys = KeyRing::create(file);
  std::filesystem::remove(file);
  return keys;
}

// The team service on an in-memory database with one signed-up owner.
class World {
 public:
  World()
      : database_(db::open_database("sqlite::memory:", 1)),
        store_(*database_),
        credentials_(*database_),
        budgets_(*database_),
        keys_(fuzz_keys()),
        application_(settings(), store_, credentials_, budgets_, keys_) {
    http::Request request;
    request.method = "POST";
    request.path = "/api/v1/auth/register";
    request.body =
        R"({"email":"owner@example.com","password":"owner password 1","company_name":"Fuzz"})";
    const http::Response response = application_.handle(request);
    expect(response.status == 201);
    owner_token_ = nlohmann::json::parse(response.body).at("token").get<std::string>();
  }

  // A streamed answer is read to its end, piece by piece, as the server sends it.
  http::Response handle(http::Request& request) {
    http::Response response = application_.handle(request);
    if (!response.pieces) return response;
    while (auto piece = response.pieces()) response.body += *piece;
    return response;
  }
  const std::string& owner_token() const { return owner_token_; }

 private:
  std::unique_ptr<db::Database> database_;
  SqlStore store_;
  CredentialStore credentials_;
  BudgetStore budgets_;
  KeyRing keys_;
  api::Application application_;
  std::string owner_token_;
};

std::string_view next_line(std::string_view& text) {
  const auto end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

void add_header(std::string_view line, http::Request& request) {
  const auto colon = line.find(": ");
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  const std::string value(line.substr(colon + 2));
  if (name == "Authorization") request.authorization = value;
  if (name == "Idempotency-Key") request.idempotency_key = value;
  if (name == "Origin") request.origin = value;
}

http::Request request_from(std::string_view input, const std::string& owner_token) {
  http::Request request;
  request.authorization = "Bearer " + owner_token;
  const std::string_view first = next_line(input);
  const auto space = first.find(' ');
  request.method = std::string(first.substr(0, space));
  http::parse_target(space == std::string_view::npos ? "" : first.substr(space + 1), request);
  while (!input.empty()) {
    const std::string_view line = next_line(input);
    if (line.empty()) break;
    add_header(line, request);
  }
  request.body = std::string(input);
  return request;
}

void expect_sound(const http::Response& response) {
  expect(response.status >= 200 && response.status < 500);
  if (response.content_type != "application/json") return;
  const auto body = nlohmann::json::parse(response.body, nullptr, false);
  expect(!body.is_discarded());
  if (response.status >= 400) expect(body.at("error").is_string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World world;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (true) {
    const auto end = input.find(request_separator);
    http::Request request = request_from(input.substr(0, end), world.owner_token());
    expect_sound(world.handle(request));
    if (end == std::string_view::npos) return 0;
    input.remove_prefix(end + request_separator.size());
  }
}
