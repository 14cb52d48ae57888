#!/usr/bin/env bash
# Whether a team's reads cost the same when the service holds many teams and a large team: the
# member list, the AI-account list, the usage summary and the team's usage on a small data set,
# then on a large one (1000 teams; one of them with 1000 members, 1000 AI accounts, 1 000 000 usage
# records and 1 000 000 events), and the last page of each long list beside its first. The event
# list is measured on its first page and filtered by a rare actor, action and target. Prints
# requests per second, p99 latency, the cost ratios and one line per goal. Not a test.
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

# seed BASE DB TEAMS MEMBERS ACCOUNTS RECORDS EVENTS: the measured team (the first) with the given
# sizes, and TEAMS - 1 small teams beside it, made through the API; usage records past the first
# 500 are copied in the database, with their sums, and EVENTS events are written there too (the
# API's own beside them), with one event each of a rare actor, action and target. Prints the
# measured team's owner token.
seed() {
  python3 - "$@" "$span_from" <<'PY'
import json, sqlite3, sys, time, urllib.request
base, db, teams, members, accounts, records, events, start = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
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
# Recent events, five seconds apart: the retention keeps them all.
recent = int(time.time()) - 5 * events - 60
connection = sqlite3.connect(db, timeout=30)
owner, team_id = connection.execute("SELECT id, team_id FROM users WHERE email = 'owner0@example.com'").fetchone()
columns = ("team_id, occurred_at, last_occurred_at, occurrences, actor_id, actor_name, action, "
           "target_kind, target_id, target_label, changes, reason, client_address, request_id")
connection.executescript("""
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d)
    INSERT INTO events (%s) SELECT %d, %d + i * 5, %d + i * 5, 1, %d + i %% 50, 'Member',
      CASE i %% 4 WHEN 0 THEN 'ai_account_launched' WHEN 1 THEN 'signed_in'
        WHEN 2 THEN 'access_granted' ELSE 'ai_account_changed' END,
      'ai_account', i %% 1000, 'Account', '[]', '', '10.0.0.1', 'bench' FROM n;
    INSERT INTO events (%s) VALUES (%d, %d, %d, 1, 999999, 'Rare', 'ai_account_launched',
      'ai_account', 1, 'Account', '[]', '', '10.0.0.1', 'bench');
    INSERT INTO events (%s) VALUES (%d, %d, %d, 1, %d, 'Member', 'relay_key_revoked',
      'relay_key', 1, 'k', '[]', '', '10.0.0.1', 'bench');
    INSERT INTO events (%s) VALUES (%d, %d, %d, 1, %d, 'Member', 'group_deleted', 'group',
      999999, 'g', '[]', '', '10.0.0.1', 'bench');
    """ % (events, columns, team_id, recent, recent, owner, columns, team_id, recent, recent,
           columns, team_id, recent + 7, recent + 7, owner, columns, team_id, recent + 9,
           recent + 9, owner))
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
events="/api/v1/team/events?limit=50"
event_filters=("" "&actor_id=999999" "&action=relay_key_revoked" "&target_kind=group&target_id=999999")

start small
small_token="$(seed "$base" "$work/small.db" 1 30 40 1000 1000)"
read -r s_members s_members_p99 < <(as "$small_token" "$base$members=1")
read -r s_accounts s_accounts_p99 < <(as "$small_token" "$base$accounts=1")
read -r s_summary s_summary_p99 < <(as "$small_token" "$base$summary")
read -r s_team s_team_p99 < <(as "$small_token" "$base$team_usage")
small_base="$base"

echo "seeding the large data set (a few minutes)..." >&2
start large
large_token="$(seed "$base" "$work/large.db" 1000 999 1000 1000000 1000000)"
read -r l_members l_members_p99 < <(as "$large_token" "$base$members=1")
read -r l_accounts l_accounts_p99 < <(as "$large_token" "$base$accounts=1")
read -r l_summary l_summary_p99 < <(as "$large_token" "$base$summary")
read -r l_team l_team_p99 < <(as "$large_token" "$base$team_usage")
read -r l_members_last l_members_last_p99 < <(as "$large_token" "$base$members=50")
read -r l_accounts_last l_accounts_last_p99 < <(as "$large_token" "$base$accounts=50")
# faster "RPS P99" "RPS P99": the faster of two measurements.
faster() { if ((${1%% *} >= ${2%% *})); then echo "$1"; else echo "$2"; fi; }
# The event list's small and large measurements of a query run one right after the other, twice,
# and the faster of each pair is kept: the load of a shared machine drifts over the minutes of
# seeding between the other measurements of the two sets, far less within a pair.
small_events=()
large_events=()
for filter in "${event_filters[@]}"; do
  first_small="$(as "$small_token" "$small_base$events$filter")"
  first_large="$(as "$large_token" "$base$events$filter")"
  small_events+=($(faster "$first_small" "$(as "$small_token" "$small_base$events$filter")"))
  large_events+=($(faster "$first_large" "$(as "$large_token" "$base$events$filter")"))
done

python3 - "$s_members" "$s_members_p99" "$s_accounts" "$s_accounts_p99" "$s_summary" \
  "$s_summary_p99" "$l_members" "$l_members_p99" "$l_accounts" "$l_accounts_p99" "$l_summary" \
  "$l_summary_p99" "$l_members_last" "$l_members_last_p99" "$l_accounts_last" \
  "$l_accounts_last_p99" "$s_team" "$s_team_p99" "$l_team" "$l_team_p99" \
  "${small_events[@]}" "${large_events[@]}" <<'PY'
import sys
v = list(map(float, sys.argv[1:]))
event_names = ["event list", "event list, rare actor", "event list, rare action",
               "event list, rare target"]
small_events, large_events = v[20:28], v[28:36]
rows = [("member list, small", v[0], v[1]), ("AI-account list, small", v[2], v[3]),
        ("usage summary, small", v[4], v[5]), ("member list, large", v[6], v[7]),
        ("AI-account list, large", v[8], v[9]), ("usage summary, large", v[10], v[11]),
        ("member list, large, last page", v[12], v[13]),
        ("AI-account list, large, last page", v[14], v[15]),
        ("team usage, small", v[16], v[17]), ("team usage, large", v[18], v[19])]
print("%-36s %10s %9s" % ("", "req/s", "p99 ms"))
for i, name in enumerate(event_names):
    rows += [(name + ", small", small_events[2 * i], small_events[2 * i + 1]),
             (name + ", large", large_events[2 * i], large_events[2 * i + 1])]
for name, rps, p99 in rows:
    print("%-36s %10.0f %9.2f" % (name, rps, p99))
# Cost is time per request: the inverse of the rate.
goals = [("member list, large / small", v[0] / v[6], 1.5),
         ("AI-account list, large / small", v[2] / v[8], 1.5),
         ("usage summary, large / small", v[4] / v[10], 1.5),
         ("team usage, large / small", v[16] / v[18], 1.5),
         ("member list, last page / first", v[6] / v[12], 1.2),
         ("AI-account list, last page / first", v[8] / v[14], 1.2)]
goals += [(name + ", large / small", small_events[2 * i] / large_events[2 * i], 1.5)
          for i, name in enumerate(event_names)]
for name, ratio, limit in goals:
    print("goal %-44s %-32s %s" % ("%s <= %.1f" % (name, limit), "cost %.2f" % ratio,
                                   "met" if ratio <= limit else "not met"))
PY
