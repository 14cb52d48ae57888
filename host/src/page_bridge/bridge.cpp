/*
 * Answers the page's commands by name: checks who calls, reads the arguments, runs the command and
 * turns the result or the error into a BridgeOutcome. invoke is the way in; it sends the program's
 * own commands to run_own_command, which passes the usage and launch groups on to their own
 * methods, and other commands to the registered facilities. The parts behind it are registered one
 * by one, and a command whose part is not there yet is answered with a failure. Arguments are read
 * before that is checked, so a malformed call gets the same refusal in either state.
 */
#include "page_bridge/bridge.h"

#include <sys/wait.h>

#include <cstdint>
#include <stdexcept>

#include "cdp_server/remote_debugging.h"
#include "launch/launch_arguments.h"
#include "launch/terminal_command.h"
#include "launch/terminal_spawn.h"
#include "usage_spool/signed_in_user.h"

// The process's environment, a list ended by a null pointer; POSIX leaves its declaration to the
// program.
extern char** environ;

namespace zemko {
namespace {

// Thrown while reading arguments; becomes the standard invalid-argument refusal.
struct InvalidArgument : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Returns a reference into call.args, valid as long as the call is. Arguments that are not an
// object have no keys, so they too end in the "missing required key" refusal.
const Json& argument(const BridgeCall& call, const char* key) {
  auto found = call.args.find(key);
  if (found == call.args.end()) {
    throw InvalidArgument(std::string("invalid args `") + key + "` for command `" + call.command +
                          "`: command " + call.command + " missing required key " + key);
  }
  return *found;
}

// For `ok` of `cdp_result` the text is "invalid args `ok` for command `cdp_result`: expected a
// boolean".
[[noreturn]] void wrong_type(const BridgeCall& call, const char* key, const char* expected) {
  throw InvalidArgument(std::string("invalid args `") + key + "` for command `" + call.command +
                        "`: expected " + expected);
}

std::string string_argument(const BridgeCall& call, const char* key) {
  const Json& value = argument(call, key);
  // The type is tested before get, whose own exception is not an InvalidArgument and would pass
  // through the catch in invoke.
  if (!value.is_string()) wrong_type(call, key, "a string");
  return value.get<std::string>();
}

bool bool_argument(const BridgeCall& call, const char* key) {
  const Json& value = argument(call, key);
  if (!value.is_boolean()) wrong_type(call, key, "a boolean");
  return value.get<bool>();
}

std::uint64_t u64_argument(const BridgeCall& call, const char* key) {
  const Json& value = argument(call, key);
  // JSON text parses non-negative integers as unsigned; values built in C++ may be signed.
  const bool non_negative_integer =
      value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  // Refuses -1, and also 1.0, which JSON reads as a floating-point number.
  if (!non_negative_integer) wrong_type(call, key, "an integer from 0 to 18446744073709551615");
  return value.get<std::uint64_t>();
}

// A key that may be absent; when present it must be a string.
std::optional<std::string> optional_string_argument(const BridgeCall& call, const char* key) {
  // Only a missing key counts as absent; a null that is present goes on to string_argument and is
  // refused.
  if (!call.args.contains(key)) return std::nullopt;
  return string_argument(call, key);
}

// Null means that nobody is signed in. The key itself must be there, so a forgotten argument is
// not taken for a sign-out.
std::optional<std::string> user_argument(const BridgeCall& call) {
  const Json& value = argument(call, "userId");
  if (value.is_null()) return std::nullopt;
  if (!value.is_string() || !usage_spool::is_user_id(value.get_ref<const std::string&>()))
    wrong_type(call, "userId", "null or 1 to 128 characters of A-Z a-z 0-9 . _ : @ -");
  return value.get<std::string>();
}

// The service's error code for a refused batch; it goes into a log line and a file.
std::optional<std::string> refusal_argument(const BridgeCall& call) {
  auto code = optional_string_argument(call, "refused");
  // An empty code is refused and not treated as absent. The narrow set of characters keeps line
  // breaks and slashes out of the log and the file.
  if (code &&
      (code->empty() || code->size() > 64 ||
       code->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos))
    wrong_type(call, "refused", "an error code of 1 to 64 characters of a-z 0-9 _");
  return code;
}

// Gives null and does not drop the key, so the page finds the same keys whether or not there is a
// value.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// A name added here also needs a branch in run_usage_command; without one it would be run as
// `usage_take_batch`, the case left at the end there.
bool is_usage_command(const std::string& command) {
  return command == "usage_set_user" || command == "usage_take_batch" ||
         command == "usage_acknowledge_batch" || command == "usage_spool_info";
}

// A name added here also needs a branch in run_launch_command, where the case left at the end is
// `launch_terminal`.
bool is_launch_command(const std::string& command) {
  return command == "relay_status" || command == "relay_hand_over" ||
         command == "launch_prepare" || command == "local_key_revoke" ||
         command == "launch_terminal";
}

// Decides both the permission check and the route in invoke: a name missing here is treated as a
// facility command. In run_own_command the case left at the end is `cdp_result`.
bool is_own_command(const std::string& command) {
  return command == "greet" || command == "gateway_info" || command == "gateway_restart" ||
         command == "gateway_diagnostics" || command == "cdp_result" ||
         command == "debug_port_info" || is_usage_command(command) || is_launch_command(command);
}

// The launch commands' arguments, read before anything runs.
struct LaunchArguments {
  launch::HandOverArguments hand_over;
  launch::PrepareArguments prepare;
  launch::TerminalArguments terminal;
  std::int64_t account = 0;
};

// Fills the one member that belongs to the command and leaves the others at their defaults;
// `relay_status` takes no arguments and fills none.
LaunchArguments launch_arguments(const BridgeCall& call) {
  LaunchArguments read;
  try {
    if (call.command == "relay_hand_over") read.hand_over = launch::hand_over_arguments(call.args);
    if (call.command == "launch_prepare") read.prepare = launch::prepare_arguments(call.args);
    if (call.command == "local_key_revoke") read.account = launch::account_argument(call.args);
    if (call.command == "launch_terminal") read.terminal = launch::terminal_arguments(call.args);
  } catch (const launch::InvalidLaunchArgument& error) {
    // Changes the type so that invoke's catch answers it like the other argument errors, and adds
    // the command's name, which the launch reader does not know.
    throw InvalidArgument(std::string(error.what()) + " for command `" + call.command + "`");
  }
  return read;
}

// Copies the entries, so the terminal's environment is built from strings of its own.
std::vector<std::string> host_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

Json local_key_json(const launch::LocalKey& key) {
  return Json{{"id", key.id}, {"key", key.key}, {"createdAt", key.created_at}};
}

Json optional_number(bool present, int number) { return present ? Json(number) : Json(nullptr); }

// The wait status means something only for a process that ended, and then gives either an exit
// code or a signal, with null for the other. On Linux a status of 256 is exit code 1 with signal
// null; a status of 9 is signal 9 with exit code null.
Json failure_json(const gateway::GatewayFailure& failure) {
  using Kind = gateway::GatewayFailure::Kind;
  const bool ended = failure.kind == Kind::exited;
  const bool signalled = ended && WIFSIGNALED(failure.wait_status);
  Json json = Json::object();
  json["kind"] = gateway::kind_name(failure.kind);
  json["address"] = failure.address.empty() ? Json(nullptr) : Json(failure.address);
  json["exit_code"] = optional_number(ended && !signalled, WEXITSTATUS(failure.wait_status));
  json["signal"] = optional_number(signalled, WTERMSIG(failure.wait_status));
  json["detail"] = failure.detail.empty() ? Json(nullptr) : Json(failure.detail);
  return json;
}

}  // namespace

// Status is passed on as it is; an address or error that is not there becomes null.
Json gateway_info_json(const gateway::GatewayInfo& info) {
  Json json = Json::object();
  json["status"] = info.status;
  json["web_addr"] = optional_text(info.web_addr);
  json["addr"] = optional_text(info.addr);
  json["error"] = info.error ? Json(info.error->message()) : Json(nullptr);
  return json;
}

Json gateway_diagnostics_json(const gateway::GatewayDiagnostics& diagnostics) {
  Json json = Json::object();
  json["error"] = diagnostics.error ? failure_json(*diagnostics.error) : Json(nullptr);
  json["standard_error"] = diagnostics.standard_error;
  return json;
}

Json usage_batch_json(const usage_spool::Batch& batch) {
  Json records = Json::array();
  // Every record of a batch is the signed-in user's own; the service knows who posts it.
  for (const auto& record : batch.records) {
    Json json = usage_spool::record_json(record);
    json.erase("user");
    records.push_back(std::move(json));
  }
  Json json = Json::object();
  json["id"] = batch.id;
  json["records"] = std::move(records);
  return json;
}

Bridge::Bridge(const AppContext& context, std::shared_ptr<gateway::GatewayState> gateway,
               bool debug_port_open)
    : context_(context), gateway_(std::move(gateway)), debug_port_open_(debug_port_open) {}

void Bridge::register_pending_evaluations(std::shared_ptr<cdp::PendingEvaluations> pending) {
  pending_ = std::move(pending);
}

BridgeOutcome Bridge::invoke(const BridgeCall& call) {
  // Both are needed: the app's own origin and the window named in the permissions. A page of the
  // app in another window cannot run the program's own commands.
  const bool from_main_page =
      call.caller.from_app_origin && call.caller.window_label == context_.permissions.window_label;
  const bool own = is_own_command(call.command);
  // Own commands do not consult the granted permissions, and facility commands do not need the
  // main page unless is_command_allowed asks for it.
  const bool allowed =
      own ? from_main_page : is_command_allowed(context_.permissions, call.command, call.caller);
  // Comes before the arguments are read, so a caller without permission gets the same answer
  // whatever it sent.
  if (!allowed) return BridgeOutcome::failure(call.command + " not allowed");
  try {
    return own ? run_own_command(call) : run_facility_command(call);
  } catch (const InvalidArgument& error) {
    return BridgeOutcome::failure(error.what());
  }
}

BridgeOutcome Bridge::run_own_command(const BridgeCall& call) {
  if (call.command == "greet") {
    return BridgeOutcome::success("你好，" + string_argument(call, "name") + "！" +
                                  "Qt 桥接层工作正常。");
  }
  if (call.command == "gateway_info") {
    return BridgeOutcome::success(gateway_info_json(gateway::snapshot_gateway(*gateway_)));
  }
  if (call.command == "gateway_restart") {
    return BridgeOutcome::success(gateway_info_json(gateway::restart_gateway(gateway_)));
  }
  if (call.command == "gateway_diagnostics") {
    return BridgeOutcome::success(gateway_diagnostics_json(gateway::diagnose_gateway(*gateway_)));
  }
  if (is_usage_command(call.command)) return run_usage_command(call);
  if (is_launch_command(call.command)) return run_launch_command(call);
  if (call.command == "debug_port_info") {
    return BridgeOutcome::success(Json{{"enabled", debug_port_open_}, {"port", cdp::kDebugPort}});
  }
  // What is left is `cdp_result`: the page reports how an evaluation ended, and the id says which
  // pending one it belongs to.
  const std::uint64_t id = u64_argument(call, "id");
  const bool ok = bool_argument(call, "ok");
  std::string value = string_argument(call, "value");
  if (!pending_) return BridgeOutcome::failure("state not managed for field `pending_evaluations`");
  pending_->complete(id, ok, std::move(value));
  return BridgeOutcome::success(nullptr);
}

BridgeOutcome Bridge::run_usage_command(const BridgeCall& call) {
  // Arguments first: a malformed call is refused the same way whatever the state.
  const bool set_user = call.command == "usage_set_user";
  const bool acknowledge = call.command == "usage_acknowledge_batch";
  // Arguments of the other usage commands are not looked at; these three then keep their empty
  // values.
  const auto user = set_user ? user_argument(call) : std::nullopt;
  const auto batch_id = acknowledge ? string_argument(call, "batchId") : std::string();
  const auto refused = acknowledge ? refusal_argument(call) : std::nullopt;
  if (!usage_) return BridgeOutcome::failure("state not managed for field `usage_delivery`");
  try {
    if (set_user) {
      // LaunchSession takes a relay key for the user it was last given, so `usage_set_user` has to
      // come before `relay_hand_over`. Launches are optional here: without a session the usage
      // side still learns the user.
      usage_->set_user(user);
      // Another member's tools, or nobody's: the relay key and the local keys go.
      if (launch_) launch_->set_user(user);
      return BridgeOutcome::success(nullptr);
    }
    if (acknowledge) {
      usage_->acknowledge(batch_id, refused);
      return BridgeOutcome::success(nullptr);
    }
    if (call.command == "usage_spool_info")
      return BridgeOutcome::success(Json{{"waiting", usage_->waiting()}});
    // What is left is `usage_take_batch`; null tells the page that there is no batch to post.
    auto batch = usage_->take_batch();
    return BridgeOutcome::success(batch ? usage_batch_json(*batch) : Json(nullptr));
  } catch (const std::exception& error) {
    // The exception's text is what the page's promise is rejected with.
    return BridgeOutcome::failure(error.what());
  }
}

BridgeOutcome Bridge::run_launch_command(const BridgeCall& call) {
  // Outside the try below on purpose of order: an InvalidArgument goes up to invoke, and nothing
  // has run yet.
  const auto args = launch_arguments(call);
  if (!launch_) return BridgeOutcome::failure("state not managed for field `launch`");
  try {
    if (call.command == "relay_status") {
      const auto status = launch_->relay_status();
      return BridgeOutcome::success(
          Json{{"held", status.held}, {"deviceName", status.device_name}});
    }
    if (call.command == "relay_hand_over") {
      launch_->hand_over(args.hand_over);
      return BridgeOutcome::success(Json{{"ok", true}});
    }
    if (call.command == "launch_prepare") {
      // The page gets the local key itself along with its id and creation time, not just the
      // address.
      const auto prepared = launch_->prepare(args.prepare);
      return BridgeOutcome::success(
          Json{{"baseUrl", prepared.base_url}, {"localKey", local_key_json(prepared.local_key)}});
    }
    if (call.command == "local_key_revoke") {
      launch_->revoke(args.account);
      return BridgeOutcome::success(Json{{"ok", true}});
    }
    // prepared throws for an account without a held key and terminal_command for a tool of the
    // wrong family, both before a process is started. The catch below turns either into a failure
    // whose text the page can read.
    const auto command = launch::terminal_command(launch_->prepared(args.terminal.account),
                                                  args.terminal.tool, host_environment());
    launch::start_terminal(command);
    // `program` is what runs inside the terminal, not the terminal: when codex is asked for and
    // the answer is `/bin/bash`, the tool was not on PATH.
    return BridgeOutcome::success(Json{{"started", true}, {"program", command.runs}});
  } catch (const std::exception& error) {
    return BridgeOutcome::failure(error.what());
  }
}

void Bridge::register_launch(std::shared_ptr<launch::LaunchSession> launch) {
  launch_ = std::move(launch);
}

BridgeOutcome Bridge::run_facility_command(const BridgeCall& call) {
  // A command can be permitted and still have nothing to run it; that is a failure outcome, not an
  // exception.
  if (!facilities_)
    return BridgeOutcome::failure(call.command + " is not available on this platform");
  return facilities_->run(call);
}

void Bridge::register_usage_delivery(std::shared_ptr<usage_delivery::UsageDelivery> delivery) {
  usage_ = std::move(delivery);
}

void Bridge::register_facilities(std::shared_ptr<FacilityHost> facilities) {
  facilities_ = std::move(facilities);
}

// Without registered facilities the sink is dropped and not kept for later, so register_facilities
// has to come before the page opens if its facilities are to reach that page.
void Bridge::page_opened(PageSink sink) {
  if (facilities_) facilities_->page_opened(std::move(sink));
}

// Does nothing when no facilities are registered, as there is then nobody who was told of the
// page.
void Bridge::page_closed(std::uint64_t page) {
  if (facilities_) facilities_->page_closed(page);
}

}  // namespace zemko
