#!/usr/bin/env bash
# Whether a team's reads cost the same when the service holds many teams and a large team: the
# member list, the AI-account list, the usage summary and the team's usage on a small data set,
# then on a large one (1000 teams; one of them with 1000 members, 1000 AI accounts and 1 000 000 usage records),
# and the last page of each long list beside its first. Prints requests per second, p99 latency,
# the cost ratios and one line per goal. Not a test.
#
# usage: bench/service/scale.sh [BUILD_DIR]   (default: build-service, then build)
# env:   DURATION (5s), CONNECTIONS (64), THREADS (2)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
DURATION="${DURATION:-5s}"
source "$root/bench/service/common.sh" "${1:-}"

span_from=1704067200
span_to=$((span_from + 92 * 86400 - 1))

# start NAME: a service on its own SQLite file; its base address is left in $base.
start() {
  local port
  port="$(free_port)"
  "$service" --listen "127.0.0.1:$port" --db "sqlite:$work/$1.db" --pwhash-ops 1 \
    --pwhash-mem-kib 8 >"$work/$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do grep -q "listening on" "$work/$1.log" && break; sleep 0.05; done
  base="http://127.0.0.1:$port"
}

# seed BASE DB TEAMS MEMBERS ACCOUNTS RECORDS: the measured team (the first) with the given
# sizes, and TEAMS - 1 small teams beside it, made through the API; usage records past the first
# 500 are copied in the database, with their sums. Prints the measured team's owner token.
seed() {
  python3 - "$@" "$span_from" <<'PY'
import json, sqlite3, sys, urllib.request
base, db, teams, members, accounts, records, start = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
def post(path, body, token=None):
    headers = {"Content-Type": "application/json"}
    if token: headers["Authorization"] = "Bearer " + token
    request = urllib.request.Request(base + path, json.dumps(body).encode(), headers=headers)
    return json.load(urllib.request.urlopen(request))
def team(n, members, accounts, records):
    token = post("/api/v1/auth/register", {"email": "owner%d@example.com" % n,
        "password": "bench password", "display_name": "Owner %d" % n, "company_name": "Team %d" % n})["token"]
    for first in range(0, members, 50):
        post("/api/v1/sub-users/batch", {"password_mode": "RANDOM", "items": [
            {"display_name": "Member %d" % i} for i in range(first, min(members, first + 50))]}, token)
    for i in range(accounts):
        post("/api/v1/ai-accounts", {"name": "Account %d" % i, "account": "user%d@provider.example" % i,
            "aiType": ["codex", "claude", "workbuddy"][i % 3], "supportedDevTools": ["WEB", "CLI"]}, token)
    step = 92 * 86400 // max(records, 1)
    post("/api/v1/usage/records", {"records": [
        {"occurredAt": start + i * step, "model": "model-%d" % (i % 5),
         "tokens": {"input": 1000 + i, "cached": i, "cacheWrite": 7, "output": 300, "reasoning": i % 50}}
        for i in range(min(records, 500))]}, token)
    return token, step
token, step = team(0, members, accounts, records)
for n in range(1, teams):
    team(n, 3, 3, 10)
if records > 500:
    connection = sqlite3.connect(db, timeout=30)
    user = connection.execute("SELECT id FROM users WHERE email = 'owner0@example.com'").fetchone()[0]
    columns = [row[1] for row in connection.execute("PRAGMA table_info(usage_records)") if row[1] != "id"]
    widths = ("SELECT 86400 AS width UNION ALL SELECT 3600 UNION ALL SELECT 900 "
              "UNION ALL SELECT 60 UNION ALL SELECT 1")
    copied = ", ".join("%d + n.i * %d" % (start, step) if c == "occurred_at" else "r." + c
                       for c in columns)
    connection.executescript("""
        WITH RECURSIVE n(i) AS (SELECT 500 UNION ALL SELECT i + 1 FROM n WHERE i < %d)
        INSERT INTO usage_records (%s) SELECT %s FROM n JOIN usage_records r
          ON r.user_id = %d AND r.occurred_at = %d + (n.i %% 500) * %d;
        DELETE FROM usage_buckets WHERE user_id = %d;
        DELETE FROM team_usage_buckets WHERE user_id = %d;
        DELETE FROM team_usage_series WHERE team_id = (SELECT team_id FROM users WHERE id = %d);
        INSERT INTO usage_buckets (user_id, width, bucket_start, input_tokens, cached_tokens,
            cache_write_tokens, output_tokens, reasoning_tokens, record_count)
          SELECT user_id, w.width, occurred_at / w.width * w.width, SUM(input_tokens),
            SUM(cached_tokens), SUM(cache_write_tokens), SUM(output_tokens), SUM(reasoning_tokens),
            COUNT(*)
          FROM usage_records, (SELECT 86400 AS width UNION ALL SELECT 3600 UNION ALL SELECT 900
                               UNION ALL SELECT 60 UNION ALL SELECT 1) w
          WHERE user_id = %d GROUP BY user_id, w.width, occurred_at / w.width;
        INSERT INTO team_usage_buckets (team_id, width, bucket_start, user_id, ai_account_id,
            model, input_tokens, cached_tokens, cache_write_tokens, output_tokens,
            reasoning_tokens, record_count)
          SELECT team_id, w.width, occurred_at / w.width * w.width, user_id,
            COALESCE(ai_account_id, 0), model, SUM(input_tokens), SUM(cached_tokens),
            SUM(cache_write_tokens), SUM(output_tokens), SUM(reasoning_tokens), COUNT(*)
          FROM usage_records, (%s) w
          WHERE user_id = %d
          GROUP BY team_id, user_id, COALESCE(ai_account_id, 0), model, w.width,
            occurred_at / w.width;
        INSERT INTO team_usage_series (team_id, width, bucket_start, input_tokens, cached_tokens,
            cache_write_tokens, output_tokens, reasoning_tokens, record_count)
          SELECT team_id, w.width, occurred_at / w.width * w.width, SUM(input_tokens),
            SUM(cached_tokens), SUM(cache_write_tokens), SUM(output_tokens), SUM(reasoning_tokens),
            COUNT(*)
          FROM usage_records, (%s) w
          WHERE user_id = %d GROUP BY team_id, w.width, occurred_at / w.width;
        """ % (records - 1, ", ".join(columns), copied, user, start,
             step, user, user, user, user, widths, user, widths, user))
    connection.commit()
print(token)
PY
}

# as OWNER_TOKEN URL: measures one authenticated call.
as() { measure -H "Authorization: Bearer $1" "$2"; }

members="/api/v1/sub-users?size=20&page"
accounts="/api/v1/ai-accounts?size=20&page"
summary="/api/v1/usage/summary?from=$span_from&to=$span_to"
# Days of UTC+08:00: the team's days are read from its hours.
team_usage="/api/v1/usage/team?from=$span_from&to=$span_to&utcOffset=480"

start small
small_token="$(seed "$base" "$work/small.db" 1 30 40 1000)"
read -r s_members s_members_p99 < <(as "$small_token" "$base$members=1")
read -r s_accounts s_accounts_p99 < <(as "$small_token" "$base$accounts=1")
read -r s_summary s_summary_p99 < <(as "$small_token" "$base$summary")
read -r s_team s_team_p99 < <(as "$small_token" "$base$team_usage")

echo "seeding the large data set (a few minutes)..." >&2
start large
large_token="$(seed "$base" "$work/large.db" 1000 999 1000 1000000)"
read -r l_members l_members_p99 < <(as "$large_token" "$base$members=1")
read -r l_accounts l_accounts_p99 < <(as "$large_token" "$base$accounts=1")
read -r l_summary l_summary_p99 < <(as "$large_token" "$base$summary")
read -r l_team l_team_p99 < <(as "$large_token" "$base$team_usage")
read -r l_members_last l_members_last_p99 < <(as "$large_token" "$base$members=50")
read -r l_accounts_last l_accounts_last_p99 < <(as "$large_token" "$base$accounts=50")

python3 - "$s_members" "$s_members_p99" "$s_accounts" "$s_accounts_p99" "$s_summary" \
  "$s_summary_p99" "$l_members" "$l_members_p99" "$l_accounts" "$l_accounts_p99" "$l_summary" \
  "$l_summary_p99" "$l_members_last" "$l_members_last_p99" "$l_accounts_last" \
  "$l_accounts_last_p99" "$s_team" "$s_team_p99" "$l_team" "$l_team_p99" <<'PY'
import sys
v = list(map(float, sys.argv[1:]))
rows = [("member list, small", v[0], v[1]), ("AI-account list, small", v[2], v[3]),
        ("usage summary, small", v[4], v[5]), ("member list, large", v[6], v[7]),
        ("AI-account list, large", v[8], v[9]), ("usage summary, large", v[10], v[11]),
        ("member list, large, last page", v[12], v[13]),
        ("AI-account list, large, last page", v[14], v[15]),
        ("team usage, small", v[16], v[17]), ("team usage, large", v[18], v[19])]
print("%-36s %10s %9s" % ("", "req/s", "p99 ms"))
for name, rps, p99 in rows:
    print("%-36s %10.0f %9.2f" % (name, rps, p99))
# Cost is time per request: the inverse of the rate.
goals = [("member list, large / small", v[0] / v[6], 1.5),
         ("AI-account list, large / small", v[2] / v[8], 1.5),
         ("usage summary, large / small", v[4] / v[10], 1.5),
         ("team usage, large / small", v[16] / v[18], 1.5),
         ("member list, last page / first", v[6] / v[12], 1.2),
         ("AI-account list, last page / first", v[8] / v[14], 1.2)]
for name, ratio, limit in goals:
    print("goal %-44s %-32s %s" % ("%s <= %.1f" % (name, limit), "cost %.2f" % ratio,
                                   "met" if ratio <= limit else "not met"))
PY
