# shellcheck shell=bash
# Shared by the benchmarks that load a server with wrk: `source "$root/bench/wrk.sh"` gives
# `start_work_folder`, `free_port`, `wait_for`, `duration_seconds`, `measure` (reads DURATION,
# CONNECTIONS and THREADS), `goal` and `holds`.

duration="${DURATION:-10s}"
connections="${CONNECTIONS:-64}"
threads="${THREADS:-2}"

# duration_seconds: DURATION (wrk's form: 10s, 2m, 1h) in whole seconds, at least 1.
duration_seconds() {
  python3 -c 'import re, sys
number, unit = re.fullmatch(r"([\d.]+)([smh]?)", sys.argv[1]).groups()
print(max(1, round(float(number) * {"": 1, "s": 1, "m": 60, "h": 3600}[unit])))' "$duration"
}

# wait_for COMMAND...: retries COMMAND for up to 10 s, else stops the benchmark.
wait_for() {
  for _ in $(seq 200); do "$@" 2>/dev/null && return 0; sleep 0.05; done
  echo "gave up waiting for: $*" >&2
  exit 1
}

# start_work_folder: `work`, a fresh temporary folder, and `pids`, an empty list; at exit every
# process in `pids` is stopped and the folder removed.
start_work_folder() {
  work="$(mktemp -d)"
  pids=()
  trap stop_work_folder EXIT
}
stop_work_folder() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# measure WRK_ARGS...: runs wrk and prints "RPS P99_MS"; fails on any non-2xx answer.
measure() {
  local out
  out="$(wrk -t"$threads" -c"$connections" -d"$duration" --latency "$@")"
  python3 - "$out" <<'PY'
import re, sys
text = sys.argv[1]
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
value, unit = re.search(r"99%\s+([\d.]+)(us|ms|s)", text).groups()
p99 = float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
if errors:
    sys.exit("wrk saw %s failed responses" % errors.group(1))
print("%.0f %.2f" % (rps, p99))
PY
}

# goal NAME MET DETAIL: one line per goal, saying whether the run met it.
goal() { printf 'goal %-44s %-32s %s\n' "$1" "$3" "$([[ $2 == 1 ]] && echo met || echo 'not met')"; }

# holds EXPRESSION: 1 when the Python expression is true, else 0.
holds() { python3 -c "print(1 if ($1) else 0)"; }
