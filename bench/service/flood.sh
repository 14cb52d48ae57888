#!/usr/bin/env bash
# The member list of a signed-in user while a sign-in flood runs: 32 connections post sign-ins
# for random addresses (the service's real password-hash cost) from one address, and wrk
# measures the list beside them. Prints the list's p99 and rate, and the flood's longest wait
# for an answer and how its sign-ins were answered. Not part of the tests.
#
# usage: bench/service/flood.sh [BUILD_DIR]   (default: build-service, then build)
# env:   DURATION (10s), FLOOD_CONNECTIONS (32), CONNECTIONS (4, the list's)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/service/common.sh" "${1:-}"
flood_connections="${FLOOD_CONNECTIONS:-32}"
connections="${CONNECTIONS:-4}"

# The real password-hash cost: the flood is about hashing.
start_service
owner_with_members
list="/api/v1/sub-users?page=1&size=20"

# The flood: runs until the file "stop" appears, then prints its figures.
python3 - "$port" "$flood_connections" "$work/stop" >"$work/flood.txt" <<'PY' &
import http.client, json, os, sys, threading, time, uuid
port, connections, stop = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
lock = threading.Lock()
statuses, longest = {}, [0.0]
def flood():
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    while not os.path.exists(stop):
        body = json.dumps({"email": "%s@flood.example" % uuid.uuid4().hex, "password": "guess guess"})
        began = time.monotonic()
        try:
            conn.request("POST", "/api/v1/auth/login", body, {"Content-Type": "application/json"})
            response = conn.getresponse()
            response.read()
            status = response.status
        except OSError:
            status = "network error"
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        waited = time.monotonic() - began
        with lock:
            statuses[status] = statuses.get(status, 0) + 1
            longest[0] = max(longest[0], waited)
threads = [threading.Thread(target=flood) for _ in range(connections)]
for thread in threads: thread.start()
for thread in threads: thread.join()
answers = ", ".join("%s: %d" % (k, v) for k, v in sorted(statuses.items(), key=str))
print("%.0f %s" % (longest[0] * 1000, answers))
PY
flood_pid=$!
pids+=($flood_pid)
sleep 1

out="$(wrk -t2 -c"$connections" -d"$duration" --latency -H "Authorization: Bearer $token" "$base$list")"
touch "$work/stop"
wait "$flood_pid"
longest="$(cut -d' ' -f1 "$work/flood.txt")"
answers="$(cut -d' ' -f2- "$work/flood.txt")"
python3 - "$out" "$longest" "$answers" "$flood_connections" "$connections" "$duration" <<'PY'
import re, sys
text, longest, answers, flood, connections, duration = sys.argv[1:]
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
value, unit = re.search(r"99%\s+([\d.]+)(us|ms|s)", text).groups()
p99 = float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
print("member list under the flood: %.0f req/s, p99 %.2f ms%s" %
      (rps, p99, " (%s failed)" % errors.group(1) if errors else ""))
print("flood of %s connections: longest wait %s ms; answers %s" % (flood, longest, answers))
print("goals: list p99 < 50 ms, longest sign-in wait < 5000 ms"
      " (%s list connections, %s)" % (connections, duration))
PY
