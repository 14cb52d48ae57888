#!/usr/bin/env bash
# The health probe while clients ask for the usage summary of a member whose records crowd one
# second: 2 000 000 records at one second, summed over a span that cuts that second's quarter
# hour (the case that once added records up one by one). wrk asks for the summary on 4
# connections and, beside it, for /healthz on one. Prints both rates and p99s and the goal line.
# Not a test.
#
# usage: bench/service/crowded.sh [BUILD_DIR]   (default: build-service, then build)
# env:   DURATION (10s), RECORDS (2000000), CLIENTS (4, the summary's connections)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/service/common.sh" "${1:-}"
records="${RECORDS:-2000000}"
clients="${CLIENTS:-4}"
# Mid-way through a quarter hour, so that no whole quarter hour of the span holds it.
second=$((1704067200 + 450))
summary="/api/v1/usage/summary?from=$((second - 100))&to=$((second + 100))"

start_service --pwhash-ops 1 --pwhash-mem-kib 8

# The member's first 500 records go through the API; the rest are copies made in the SQLite file
# with the sums the service keeps (the API would take many minutes for two million).
echo "seeding $records records at one second..." >&2
token="$(python3 - "$base" "$work/bench.db" "$records" "$second" <<'PY'
import json, sqlite3, sys, urllib.request
base, db, records, second = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
def post(path, body, token=None):
    headers = {"Content-Type": "application/json"}
    if token: headers["Authorization"] = "Bearer " + token
    request = urllib.request.Request(base + path, json.dumps(body).encode(), headers=headers)
    return json.load(urllib.request.urlopen(request))
token = post("/api/v1/auth/register", {"email": "crowd@example.com", "password": "bench password",
    "display_name": "Crowd", "company_name": "Crowd"})["token"]
post("/api/v1/usage/records", {"records": [
    {"occurredAt": second, "model": "model-%d" % (i % 5),
     "tokens": {"input": 1000 + i, "cached": i, "cacheWrite": 7, "output": 300, "reasoning": i % 50}}
    for i in range(500)]}, token)
connection = sqlite3.connect(db, timeout=30)
user = connection.execute("SELECT id FROM users WHERE email = 'crowd@example.com'").fetchone()[0]
columns = [row[1] for row in connection.execute("PRAGMA table_info(usage_records)")
           if row[1] not in ("id", "record_id")]
connection.executescript("""
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d)
    INSERT INTO usage_records (%s) SELECT %s FROM n JOIN usage_records r ON r.user_id = %d;
    DELETE FROM usage_buckets WHERE user_id = %d;
    INSERT INTO usage_buckets (user_id, width, bucket_start, input_tokens, cached_tokens,
        cache_write_tokens, output_tokens, reasoning_tokens, record_count)
      SELECT user_id, w.width, occurred_at / w.width * w.width, SUM(input_tokens),
        SUM(cached_tokens), SUM(cache_write_tokens), SUM(output_tokens), SUM(reasoning_tokens),
        COUNT(*)
      FROM usage_records, (SELECT 86400 AS width UNION ALL SELECT 3600 UNION ALL SELECT 900
                           UNION ALL SELECT 60 UNION ALL SELECT 1) w
      WHERE user_id = %d GROUP BY user_id, w.width, occurred_at / w.width;
    """ % (records // 500 - 1, ", ".join(columns), ", ".join("r." + c for c in columns),
           user, user, user))
connection.commit()
print(token)
PY
)"
count="$(curl -sf -H "Authorization: Bearer $token" "$base$summary" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["count"])')"
echo "the summary counts $count records" >&2

# A long timeout, so that slow answers count as latencies rather than as lost requests.
wrk -t1 -c"$clients" -d"$duration" --timeout 30s --latency -H "Authorization: Bearer $token" \
  "$base$summary" >"$work/summary.txt" &
summary_pid=$!
pids+=($summary_pid)
sleep 1
health="$(wrk -t1 -c1 -d"$duration" --timeout 30s --latency "$base/healthz")"
wait "$summary_pid"

python3 - "$health" "$(cat "$work/summary.txt")" "$clients" "$count" <<'PY'
import re, sys
health, summary, clients, count = sys.argv[1:]
def figures(text):
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    value, unit = re.search(r"99%\s+([\d.]+)(us|ms|s)", text).groups()
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    timeouts = re.search(r"timeout (\d+)", text)
    failed = (int(errors.group(1)) if errors else 0) + (int(timeouts.group(1)) if timeouts else 0)
    if int(re.search(r"(\d+) requests in", text).group(1)) == 0:
        failed += 1
    return rps, float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit], failed
h_rps, h_p99, h_failed = figures(health)
s_rps, s_p99, s_failed = figures(summary)
print("usage summary (%s records in one second), %s connections: %.0f req/s, p99 %.2f ms%s" %
      (count, clients, s_rps, s_p99, " (%d failed)" % s_failed if s_failed else ""))
print("/healthz beside it, 1 connection: %.0f req/s, p99 %.2f ms%s" %
      (h_rps, h_p99, " (%d failed)" % h_failed if h_failed else ""))
print("goal /healthz p99 < 50 ms: %s" % ("met" if h_p99 < 50 and not h_failed else "not met"))
PY
