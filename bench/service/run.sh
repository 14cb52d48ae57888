#!/usr/bin/env bash
# Authenticated member list, AI account list (a team of 1000 accounts) and usage summary (over
# 100 000 records) of zemko-service under wrk, beside Debian's nginx serving static JSON files of
# the same sizes on loopback (the machine's HTTP ceiling). Prints requests per second, p99
# latency and the ratio to nginx. Not part of the tests.
#
# usage: bench/service/run.sh [BUILD_DIR]   (default: build-service, then build)
# env:   DURATION (10s), CONNECTIONS (64), THREADS (2)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/service/common.sh" "${1:-}"

# The service, with its access log kept out of the measurement's way.
start_service --pwhash-ops 1 --pwhash-mem-kib 8
owner_with_members
list="/api/v1/sub-users?page=1&size=20"

# 1000 AI accounts and 100 000 usage records within one 92-day span, through the API.
span_from=1704067200
span_to=$((span_from + 92 * 86400 - 1))
python3 - "$base" "$token" "$span_from" <<'PY'
import json, sys, urllib.request
base, token, start = sys.argv[1], sys.argv[2], int(sys.argv[3])
def post(path, body):
    request = urllib.request.Request(base + path, json.dumps(body).encode(), method="POST",
        headers={"Authorization": "Bearer " + token, "Content-Type": "application/json"})
    urllib.request.urlopen(request).read()
for i in range(1000):
    post("/api/v1/ai-accounts", {"name": "Account %d" % i, "account": "user%d@provider.example" % i,
        "aiType": ["codex", "claude", "workbuddy"][i % 3], "supportedDevTools": ["WEB", "CLI"]})
step = 92 * 86400 // 100000
for batch in range(200):
    post("/api/v1/usage/records", {"records": [
        {"occurredAt": start + (batch * 500 + i) * step, "model": "model-%d" % (i % 5),
         "tokens": {"input": 1000 + i, "cached": i, "cacheWrite": 7, "output": 300, "reasoning": i % 50}}
        for i in range(500)]})
PY
accounts="/api/v1/ai-accounts?page=1&size=20"
summary="/api/v1/usage/summary?from=$span_from&to=$span_to"

# nginx: the same bytes as static files.
mkdir -p "$work/nginx/www"
curl -sf "$base$list" -H "Authorization: Bearer $token" >"$work/nginx/www/list.json"
curl -sf "$base$accounts" -H "Authorization: Bearer $token" >"$work/nginx/www/accounts.json"
curl -sf "$base$summary" -H "Authorization: Bearer $token" >"$work/nginx/www/summary.json"
start_static_nginx

printf '%-64s %12s %10s %8s\n' "target" "req/s" "p99 ms" "ratio"
# compare FILE PATH: measures nginx on FILE, then the service on PATH, prints both rows and
# leaves the service's "RATIO P99" in $compared.
compare() {
  local file="$1" path="$2" nginx_rps nginx_p99 svc_rps svc_p99 ratio
  read -r nginx_rps nginx_p99 < <(measure "http://127.0.0.1:$nginx_port/$file")
  read -r svc_rps svc_p99 < <(measure -H "Authorization: Bearer $token" "$base$path")
  ratio="$(python3 -c "print('%.2f' % ($svc_rps / $nginx_rps))")"
  printf '%-64s %12s %10s %8s\n' "nginx static $file ($(wc -c <"$work/nginx/www/$file") B)" \
    "$nginx_rps" "$nginx_p99" "1.00"
  printf '%-64s %12s %10s %8s\n' "zemko-service GET $path" "$svc_rps" "$svc_p99" "$ratio"
  compared="$ratio $svc_p99"
}
compare list.json "$list"
read -r list_ratio list_p99 <<<"$compared"
compare accounts.json "$accounts"
read -r accounts_ratio accounts_p99 <<<"$compared"
compare summary.json "$summary"
read -r _ summary_p99 <<<"$compared"
echo "($connections connections, $duration, $threads wrk threads)"
goal "member list: ratio >= 0.5, p99 < 10 ms" "$(holds "$list_ratio >= 0.5 and $list_p99 < 10")" \
  "ratio $list_ratio, p99 $list_p99 ms"
goal "AI-account list: ratio >= 0.5, p99 < 10 ms" \
  "$(holds "$accounts_ratio >= 0.5 and $accounts_p99 < 10")" "ratio $accounts_ratio, p99 $accounts_p99 ms"
goal "usage summary: p99 < 10 ms" "$(holds "$summary_p99 < 10")" "p99 $summary_p99 ms"
