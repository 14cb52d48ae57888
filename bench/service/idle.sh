#!/usr/bin/env bash
# The member list called from one address while another holds idle connections: 1000 connections
# from 127.0.0.1 that send nothing (each one the service closes is opened again), and 4
# connections from 127.0.0.2 calling the list. Measured without and with the idle ones, in two
# set-ups: a limit of 1024 open files (a systemd unit without LimitNOFILE) with the default caps,
# and the package unit's 8192 with the per-address cap raised so that all 1000 are held. Prints
# the list's calls, failures, rate and p99, and what the service held and refused. Not part of
# the tests.
#
# usage: bench/service/idle.sh [BUILD_DIR]   (default: build-service, then build)
# env:   DURATION (10s, each measurement), IDLE_CONNECTIONS (1000)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/service/common.sh" "${1:-}"
idle="${IDLE_CONNECTIONS:-1000}"
seconds="$(duration_seconds)"

# run_case NAME OPEN_FILES SERVICE_ARGS...: the service under that limit on open files, the
# owner with members, then the two measurements.
run_case() {
  local name="$1" open_files="$2"
  shift 2
  port="$(free_port)"
  local metrics_port
  metrics_port="$(free_port)"
  rm -f "$work/bench.db"*
  bash -c 'ulimit -n "$1"; shift; exec "$@"' _ "$open_files" "$service" \
    --listen "127.0.0.1:$port" --metrics-listen "127.0.0.1:$metrics_port" \
    --db "sqlite:$work/bench.db" "$@" >"$work/service.log" 2>&1 &
  local service_pid=$!
  pids+=($service_pid)
  for _ in $(seq 100); do grep -q "listening on" "$work/service.log" && break; sleep 0.05; done
  base="http://127.0.0.1:$port"
  owner_with_members
  python3 - "$name" "$port" "$metrics_port" "$token" "$idle" "$seconds" <<'PY'
import http.client, re, select, socket, sys, threading, time
name, port, metrics_port, token, idle, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), int(sys.argv[6])
target = "/api/v1/sub-users?page=1&size=20"

def list_calls():
    """4 keep-alive connections from 127.0.0.2 calling the list for `seconds`."""
    lock = threading.Lock()
    latencies, failed = [], [0]
    deadline = time.monotonic() + seconds
    def caller():
        conn = None
        while time.monotonic() < deadline:
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10,
                                                  source_address=("127.0.0.2", 0))
            began = time.monotonic()
            try:
                conn.request("GET", target, headers={"Authorization": "Bearer " + token})
                response = conn.getresponse()
                response.read()
                good = response.status == 200
            except OSError:
                good, conn = False, None
            with lock:
                if good: latencies.append(time.monotonic() - began)
                else: failed[0] += 1
    threads = [threading.Thread(target=caller) for _ in range(4)]
    for t in threads: t.start()
    for t in threads: t.join()
    latencies.sort()
    p99 = latencies[int(len(latencies) * 0.99)] * 1000 if latencies else float("nan")
    return len(latencies), failed[0], len(latencies) / seconds, p99

class Idle:
    """`idle` connections from 127.0.0.1 that send nothing; each closed by the service is opened again."""
    def __init__(self):
        self.stop, self.reopened = False, 0
        self.sockets = [self.open() for _ in range(idle)]
        self.thread = threading.Thread(target=self.keep, daemon=True)
        self.thread.start()
    def open(self):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        return s
    def keep(self):
        while not self.stop:
            ready = select.select(self.sockets, [], [], 0.2)[0]
            for s in ready:
                try: gone = s.recv(1) == b""
                except OSError: gone = True
                if gone:
                    s.close()
                    self.sockets[self.sockets.index(s)] = self.open()
                    self.reopened += 1
    def close(self):
        self.stop = True
        self.thread.join()
        for s in self.sockets: s.close()

def metric(name):
    conn = http.client.HTTPConnection("127.0.0.1", metrics_port, timeout=10,
                                      source_address=("127.0.0.3", 0))
    conn.request("GET", "/metrics")
    text = conn.getresponse().read().decode()
    return int(float(re.search(r"^%s (\S+)$" % name, text, re.M).group(1)))

def report(label, figures):
    calls, failed, rate, p99 = figures
    print("%s, %s: %d list calls, %d failed, %.0f/s, p99 %.2f ms" % (name, label, calls, failed, rate, p99))

report("no idle connections", list_calls())
holder = Idle()
time.sleep(2)
figures = list_calls()
held, refused = metric("zemko_connections_open"), metric("zemko_connections_refused_total")
holder.close()
report("%d idle from 127.0.0.1" % idle, figures)
print("%s: the service held %d connections and had refused %d; the idle client reopened %d" %
      (name, held, refused, holder.reopened))
print("%s RESULT %d %.2f" % (name, figures[1], figures[3]))
PY
  kill "$service_pid"
  wait "$service_pid" 2>/dev/null || true
}

{
  run_case "1024 open files, default caps" 1024
  run_case "8192 open files, 1000 per address" 8192 --max-connections-per-address 1000
} | tee "$work/results.txt" | grep -v RESULT
python3 - "$work/results.txt" <<'PY'
import sys
for line in open(sys.argv[1]):
    if " RESULT " not in line: continue
    name, figures = line.rstrip("\n").split(" RESULT ")
    failed, p99 = figures.split()
    met = int(failed) == 0 and float(p99) < 50
    print("goal %-44s %-32s %s" % ("other address served: " + name, "%s failed, p99 %s ms" % (failed, p99),
                                   "met" if met else "not met"))
PY
