#!/usr/bin/env bash
# Sign-ins of a third address while two other addresses flood sign-ins: each flooding address
# posts sign-ins for random addresses on FLOOD_CONNECTIONS connections (the service's real
# password-hash cost), and the third address signs in SIGN_INS times, one after another.
# Prints how the third address's sign-ins were answered with their median and longest wait, and
# how the floods were answered. Not part of the tests.
#
# usage: bench/service/fair_sign_in.sh [BUILD_DIR]   (default: build-service, then build)
# env:   FLOOD_CONNECTIONS (16 per flooding address), SIGN_INS (20)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/service/common.sh" "${1:-}"
flood_connections="${FLOOD_CONNECTIONS:-16}"
sign_ins="${SIGN_INS:-20}"

# The client addresses come from X-Forwarded-For, which loopback is trusted to send.
start_service --trusted-proxies 127.0.0.1
curl -sf -X POST "$base/api/v1/auth/register" -H 'Content-Type: application/json' \
  -d '{"email":"third@example.com","password":"bench password"}' >/dev/null

python3 - "$port" "$flood_connections" "$sign_ins" <<'PY'
import http.client, json, statistics, sys, threading, time, uuid
port, connections, sign_ins = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
stop = threading.Event()
lock = threading.Lock()
flood_answers = {}

def sign_in(conn, address, email, password):
    body = json.dumps({"email": email, "password": password})
    conn.request("POST", "/api/v1/auth/login", body,
                 {"Content-Type": "application/json", "X-Forwarded-For": address})
    response = conn.getresponse()
    response.read()
    return response.status

def flood(address):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    while not stop.is_set():
        try:
            status = sign_in(conn, address, "%s@flood.example" % uuid.uuid4().hex, "guess guess")
        except OSError:
            status = "network error"
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        with lock:
            flood_answers[status] = flood_answers.get(status, 0) + 1

threads = [threading.Thread(target=flood, args=(address,))
           for address in ("203.0.113.7", "203.0.113.8") for _ in range(connections)]
for thread in threads: thread.start()
time.sleep(2)  # let both floods fill the hashing places

answers, waits = {}, []
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
for _ in range(sign_ins):
    began = time.monotonic()
    status = sign_in(conn, "198.51.100.9", "third@example.com", "bench password")
    waits.append(time.monotonic() - began)
    answers[status] = answers.get(status, 0) + 1
stop.set()
for thread in threads: thread.join()

def listed(counts):
    return ", ".join("%s: %d" % item for item in sorted(counts.items(), key=str))
print("third address: %d sign-ins answered %s; wait median %.0f ms, longest %.0f ms" %
      (sign_ins, listed(answers), statistics.median(waits) * 1000, max(waits) * 1000))
print("two flooding addresses, %d connections each: answers %s" % (connections, listed(flood_answers)))
served = answers.get(200, 0) == sign_ins
print("goal: every sign-in of the third address served, each within 5000 ms: %s" %
      ("met" if served and max(waits) < 5 else "not met"))
PY
