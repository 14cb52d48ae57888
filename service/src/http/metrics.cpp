/*
 * Counts answered requests and writes them out as Prometheus text. record files each request under
 * its method label and route; render prints those series, then the in-flight count, the service's
 * figures and the process's own values from /proc. The series are shared between threads and
 * guarded by one mutex, while the other figures are read afresh for each rendering. Each family is
 * announced by family() before its samples, and its samples stay together, as the text format
 * asks.
 */
#include "http/metrics.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "metrics/figures.hpp"

namespace zemko::http {
namespace {

// `help` is written without escaping, so it must hold no line break or backslash.
void family(std::ostringstream& out, std::string_view name, std::string_view type,
            std::string_view help) {
  out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
}

// The shortest text that reads back as the same double.
std::string number(double value) {
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // the buffer cannot run out and the error result is not looked at.
  std::array<char, 32> text{};
  const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
  return std::string(text.data(), end);
}

void sample(std::ostringstream& out, std::string_view name, double value) {
  out << name << ' ' << number(value) << '\n';
}

// Label values are route patterns and fixed words, but escaping keeps any of them valid.
std::string escaped(std::string_view value) {
  std::string text;
  for (char c : value) {
    if (c == '\\' || c == '"') text.push_back('\\');
    if (c == '\n') {
      text += "\\n";
      continue;
    }
    text.push_back(c);
  }
  return text;
}

// Leaves out the braces so that callers can append a further label, such as status or le.
std::string labels(const std::string& method, const std::string& route) {
  return "method=\"" + escaped(method) + "\",route=\"" + escaped(route) + "\"";
}

// Fields of /proc/self/stat after the command name, counted from 3 as in proc(5).
std::vector<std::string> process_stat() {
  std::ifstream in("/proc/self/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may itself hold spaces and parentheses, so the fields are counted from the
  // last ")", skipping it and the space after it. If the file could not be read, rfind gives npos,
  // npos + 2 wraps to 1, and min brings that down to 0, so substr does not throw.
  std::istringstream rest(text.substr(std::min(text.size(), text.rfind(')') + 2)));
  // Three empty entries stand for index 0 and the two fields skipped, so that an index equals the
  // field's number in proc(5): fields[3] is the state.
  std::vector<std::string> fields = {"", "", ""};
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// Seconds from the Unix epoch to the system's boot, or 0 when /proc/stat has no btime entry.
double boot_time() {
  std::ifstream in("/proc/stat");
  for (std::string word; in >> word;) {
    if (word == "btime") {
      double seconds = 0;
      in >> seconds;
      return seconds;
    }
  }
  return 0;
}

void process_figures(std::ostringstream& out) {
  const auto stat = process_stat();
  // The highest field read below is 24. A short or unreadable stat leaves out all the process
  // figures, this check also keeping std::stod from the empty entries.
  if (stat.size() <= 24) return;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  family(out, "process_cpu_seconds_total", "counter", "User and system CPU time spent.");
  // Fields 14 and 15 are user and system time in clock ticks: at 100 ticks a second, 250 and 50
  // make 3 seconds.
  sample(out, "process_cpu_seconds_total", (std::stod(stat[14]) + std::stod(stat[15])) / ticks);
  family(out, "process_resident_memory_bytes", "gauge", "Resident memory size.");
  // Field 24 counts pages, hence the factor; the virtual size in field 23 is in bytes already.
  sample(out, "process_resident_memory_bytes", std::stod(stat[24]) * page);
  family(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size.");
  sample(out, "process_virtual_memory_bytes", std::stod(stat[23]));
  family(out, "process_threads", "gauge", "Threads of the process.");
  sample(out, "process_threads", std::stod(stat[20]));
  family(out, "process_start_time_seconds", "gauge", "Start time since the Unix epoch.");
  // Field 22 is the start in ticks after boot, so the boot time has to be added to get an epoch
  // time.
  sample(out, "process_start_time_seconds", boot_time() + std::stod(stat[22]) / ticks);
  std::error_code error;
  // If the directory cannot be opened, the iterator equals the end iterator and the count is 0
  // instead of an exception.
  const auto descriptors =
      std::distance(std::filesystem::directory_iterator("/proc/self/fd", error),
                    std::filesystem::directory_iterator());
  family(out, "process_open_fds", "gauge", "Open file descriptors.");
  sample(out, "process_open_fds", static_cast<double>(descriptors));
}

void service_figures(std::ostringstream& out) {
  // Each figure is loaded on its own, so the values of one rendering need not belong to the same
  // instant.
  const metrics::Figures& figures = metrics::figures();
  family(out, "zemko_connections_open", "gauge", "Client connections held open.");
  sample(out, "zemko_connections_open", static_cast<double>(figures.connections_open.load()));
  family(out, "zemko_connections_refused_total", "counter",
         "Client connections closed at once because a connection cap was reached.");
  sample(out, "zemko_connections_refused_total",
         static_cast<double>(figures.connections_refused.load()));
  family(out, "zemko_db_connections_in_use", "gauge", "Database connections in a transaction.");
  sample(out, "zemko_db_connections_in_use",
         static_cast<double>(figures.db_connections_in_use.load()));
  family(out, "zemko_db_connections_waiting", "gauge",
         "Transactions waiting for a free database connection.");
  sample(out, "zemko_db_connections_waiting", static_cast<double>(figures.db_waiting.load()));
  family(out, "zemko_db_transaction_retries_total", "counter",
         "Transactions run again after a serialization conflict or a lost connection.");
  sample(out, "zemko_db_transaction_retries_total",
         static_cast<double>(figures.db_transaction_retries.load()));
  family(out, "zemko_sign_in_throttled_total", "counter",
         "Sign-ins and password changes refused while their address was locked.");
  sample(out, "zemko_sign_in_throttled_total",
         static_cast<double>(figures.sign_in_throttled.load()));
  family(out, "zemko_password_hashes_running", "gauge", "Password hashes and checks running.");
  sample(out, "zemko_password_hashes_running",
         static_cast<double>(figures.password_hashes_running.load()));
  family(out, "zemko_password_hashes_refused_total", "counter",
         "Password work refused because the hashing capacity was taken.");
  sample(out, "zemko_password_hashes_refused_total",
         static_cast<double>(figures.password_hashes_refused.load()));
  family(out, "zemko_relay_unmetered_total", "counter",
         "Relayed calls whose answer held no readable usage (recorded with their size).");
  sample(out, "zemko_relay_unmetered_total",
         static_cast<double>(figures.relay_calls_unmetered.load()));
}

}  // namespace

// The match is case-sensitive, so "get" becomes "other". The returned view points to a literal,
// not into the argument, and may outlive it.
std::string_view method_label(std::string_view method) {
  static constexpr std::array<std::string_view, 7> known = {"GET",   "HEAD",   "POST",   "PUT",
                                                            "PATCH", "DELETE", "OPTIONS"};
  const auto found = std::find(known.begin(), known.end(), method);
  return found == known.end() ? std::string_view("other") : *found;
}

void RequestMetrics::record(std::string_view method, std::string_view route, unsigned status,
                            std::chrono::microseconds duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  // The class index is the first digit less one: 404 gives 4 - 1 = 3. The clamp keeps odd statuses
  // inside the array: 0 counts as 1xx and 700 as 5xx.
  const std::size_t status_class = std::clamp(status / 100, 1u, 5u) - 1;
  std::lock_guard lock(mutex_);
  Series& series = series_[{std::string(method_label(method)), std::string(route)}];
  ++series.by_class[status_class];
  // Buckets are cumulative, as Prometheus expects: 0.03 s raises every bucket from 0.05 up, not
  // just the nearest. A request slower than 2.5 s raises none and shows in `count` alone.
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (seconds <= bounds[i]) ++series.buckets[i];
  }
  ++series.count;
  series.seconds += seconds;
}

std::string RequestMetrics::render(std::int64_t in_flight) const {
  std::ostringstream out;
  {
    // The lock covers only the walk over the series. The /proc reads further down run without it,
    // so that they do not hold up threads recording requests.
    std::lock_guard lock(mutex_);
    family(out, "zemko_http_requests_total", "counter",
           "Answered requests by method, route pattern and status class.");
    for (const auto& [key, series] : series_) {
      for (std::size_t i = 0; i < series.by_class.size(); ++i) {
        // Classes a series has not seen yet are left out, which keeps the output short.
        if (series.by_class[i] == 0) continue;
        out << "zemko_http_requests_total{" << labels(key.first, key.second) << ",status=\""
            << i + 1 << "xx\"} " << series.by_class[i] << '\n';
      }
    }
    family(out, "zemko_http_request_duration_seconds", "histogram",
           "Time from the complete request to the answer written, by method and route pattern.");
    // A second walk over the same series, because the lines of the two families must not be mixed.
    // Both walks run under one lock, so the request counts and the histogram agree.
    for (const auto& [key, series] : series_) {
      const std::string common = labels(key.first, key.second);
      for (std::size_t i = 0; i < bounds.size(); ++i) {
        out << "zemko_http_request_duration_seconds_bucket{" << common << ",le=\""
            << number(bounds[i]) << "\"} " << series.buckets[i] << '\n';
      }
      // The +Inf bucket must equal the _count sample, so both print `count`; it has no entry in
      // `buckets`.
      out << "zemko_http_request_duration_seconds_bucket{" << common << ",le=\"+Inf\"} "
          << series.count << '\n';
      out << "zemko_http_request_duration_seconds_sum{" << common << "} " << number(series.seconds)
          << '\n';
      out << "zemko_http_request_duration_seconds_count{" << common << "} " << series.count << '\n';
    }
  }
  family(out, "zemko_http_requests_in_flight", "gauge", "Requests being answered.");
  sample(out, "zemko_http_requests_in_flight", static_cast<double>(in_flight));
  service_figures(out);
  process_figures(out);
  return out.str();
}

}  // namespace zemko::http
