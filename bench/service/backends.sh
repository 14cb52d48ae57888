#!/usr/bin/env bash
# The AI-account list (a team of 1000 accounts) under wrk on three setups in one run: SQLite,
# PostgreSQL with one instance, and two instances over that PostgreSQL behind nginx (the
# deployment example), beside PostgreSQL alone running the same call's statements under pgbench.
# Prints requests per second, p99 latency and the ratios. Not a test.
#
# usage: bench/service/backends.sh [BUILD_DIR]   (default: build-service, then build)
# env:   DURATION (10s), CONNECTIONS (64), THREADS (2)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/test-postgres.sh"
stop_extra() { stop_test_postgres; }
source "$root/bench/service/common.sh" "${1:-}"

# start_instance DB LOG: starts one instance; its port is left in $port.
start_instance() {
  port="$(free_port)"
  "$service" --listen "127.0.0.1:$port" --db "$1" --pwhash-ops 1 --pwhash-mem-kib 8 >"$2" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do grep -q "listening on" "$2" && break; sleep 0.05; done
}

# seed BASE: an owner with 1000 AI accounts; prints the owner's token.
seed() {
  python3 - "$1" <<'PY'
import json, sys, urllib.request
base = sys.argv[1]
def post(path, body, token=None):
    headers = {"Content-Type": "application/json"}
    if token: headers["Authorization"] = "Bearer " + token
    request = urllib.request.Request(base + path, json.dumps(body).encode(), headers=headers)
    return json.load(urllib.request.urlopen(request))
token = post("/api/v1/auth/register", {"email": "bench@example.com", "password": "bench password",
    "display_name": "Bench", "company_name": "Bench"})["token"]
for i in range(1000):
    post("/api/v1/ai-accounts", {"name": "Account %d" % i, "account": "user%d@provider.example" % i,
        "aiType": ["codex", "claude", "workbuddy"][i % 3], "supportedDevTools": ["WEB", "CLI"]}, token)
print(token)
PY
}

accounts="/api/v1/ai-accounts?page=1&size=20"
# measure_list BASE TOKEN: prints "RPS P99_MS" for the account list.
measure_list() { measure -H "Authorization: Bearer $2" "$1$accounts"; }

start_instance "sqlite:$work/bench.db" "$work/sqlite.log"
sqlite_port=$port
sqlite_token="$(seed "http://127.0.0.1:$sqlite_port")"
read -r sqlite_rps sqlite_p99 < <(measure_list "http://127.0.0.1:$sqlite_port" "$sqlite_token")
# nginx serving the same bytes: the machine's HTTP ceiling in this run.
mkdir -p "$work/nginx/www"
curl -sf -H "Authorization: Bearer $sqlite_token" "http://127.0.0.1:$sqlite_port$accounts" \
  >"$work/nginx/www/accounts.json"
kill "${pids[-1]}"
start_static_nginx
read -r nginx_rps nginx_p99 < <(measure "http://127.0.0.1:$nginx_port/accounts.json")

start_test_postgres >/dev/null
start_instance "$ZEMKO_TEST_PG_URL" "$work/pg-1.log"
first=$port
pg_token="$(seed "http://127.0.0.1:$first")"
read -r pg_rps pg_p99 < <(measure_list "http://127.0.0.1:$first" "$pg_token")

start_instance "$ZEMKO_TEST_PG_URL" "$work/pg-2.log"
second=$port
listen="127.0.0.1:$(free_port)"
mkdir -p "$work/nginx"
sed -e "s|@PREFIX@|$work/nginx|g" -e "s|@LISTEN@|$listen|g" -e "s|@INSTANCE_A@|127.0.0.1:$first|g" \
  -e "s|@INSTANCE_B@|127.0.0.1:$second|g" "$root/deploy/nginx.conf.template" >"$work/nginx/nginx.conf"
/usr/sbin/nginx -q -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
for _ in $(seq 100); do curl -sf "http://$listen/healthz" >/dev/null && break; sleep 0.05; done
read -r pair_rps pair_p99 < <(measure_list "http://$listen" "$pg_token")

# PostgreSQL alone: the statements of one list call, as the server's statement log shows them, run
# by pgbench with the service's pool size (8 clients) and no HTTP or service at all. Literals in
# place of parameters let pgbench plan each statement once, so this is the most any instance
# could get from this database on this machine. Measured last, so as to leave the others alone.
pg_admin() { "$ZEMKO_PG_BIN/psql" -Atq "$ZEMKO_TEST_PG_URL" -c "$1" >/dev/null; }
statement_log="$ZEMKO_TEST_PG_DIR/server.log"
logged_before="$(wc -c <"$statement_log")"
pg_admin "ALTER SYSTEM SET log_statement = 'all'"
pg_admin "SELECT pg_reload_conf()"
sleep 0.2
curl -sf -o /dev/null -H "Authorization: Bearer $pg_token" "http://127.0.0.1:$first$accounts"
sleep 0.2
pg_admin "ALTER SYSTEM RESET log_statement"
pg_admin "SELECT pg_reload_conf()"
tail -c "+$((logged_before + 1))" "$statement_log" |
  python3 "$root/bench/service/pgbench_script.py" >"$work/list.pgbench"
alone_rps="$("$ZEMKO_PG_BIN/pgbench" -n -M prepared -c 8 -j "$threads" -T "$(duration_seconds)" \
  -f "$work/list.pgbench" "$ZEMKO_TEST_PG_URL" | sed -nE 's/^tps = ([0-9.]+).*/\1/p')"

python3 - "$nginx_rps" "$nginx_p99" "$sqlite_rps" "$sqlite_p99" "$pg_rps" "$pg_p99" "$pair_rps" \
  "$pair_p99" <<'PY'
import sys
x_rps, x_p99, s_rps, s_p99, p_rps, p_p99, n_rps, n_p99 = map(float, sys.argv[1:])
print("%-34s %10s %9s %7s" % ("AI-account list (page of 20)", "req/s", "p99 ms", "/nginx"))
for name, rps, p99 in [("nginx, the same bytes", x_rps, x_p99), ("SQLite, one instance", s_rps, s_p99),
                       ("PostgreSQL, one instance", p_rps, p_p99),
                       ("PostgreSQL, two behind nginx", n_rps, n_p99)]:
    print("%-34s %10.0f %9.1f %7.2f" % (name, rps, p99, rps / x_rps))
print("PostgreSQL / SQLite: %.2f" % (p_rps / s_rps))
PY
python3 -c "print('%-34s %10.0f %9s %7.2f' % ('PostgreSQL alone (pgbench)', $alone_rps, '-', \
  $alone_rps / $nginx_rps))"
pg_ratio="$(python3 -c "print('%.2f' % ($pg_rps / $nginx_rps))")"
pair_ratio="$(python3 -c "print('%.2f' % ($pair_rps / $pg_rps))")"
goal "PostgreSQL, one instance / nginx >= 0.35" "$(holds "$pg_ratio >= 0.35")" \
  "$pg_ratio (PostgreSQL alone $(python3 -c "print('%.2f' % ($alone_rps / $nginx_rps))"))"
goal "two instances behind nginx / one >= 0.8" "$(holds "$pair_ratio >= 0.8")" "$pair_ratio"
