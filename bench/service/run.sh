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
build="${1:-}"
if [[ -z "$build" ]]; then
  build="$root/build-service"
  [[ -x "$build/bin/zemko-service" ]] || build="$root/build"
fi
service="$build/bin/zemko-service"
duration="${DURATION:-10s}"
connections="${CONNECTIONS:-64}"
threads="${THREADS:-2}"
for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || [[ -x "/usr/sbin/$tool" ]] || { echo "missing $tool" >&2; exit 1; }
done
[[ -x "$service" ]] || { echo "no $service; build first" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The service, with its access log kept out of the measurement's way.
port="$(free_port)"
"$service" --listen "127.0.0.1:$port" --db "sqlite:$work/bench.db" --pwhash-ops 1 \
  --pwhash-mem-kib 8 >"$work/service.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "listening on" "$work/service.log" && break; sleep 0.05; done
base="http://127.0.0.1:$port"

token="$(curl -sf -X POST "$base/api/v1/auth/register" -H 'Content-Type: application/json' \
  -d '{"email":"bench@example.com","password":"bench password","display_name":"Bench","company_name":"Bench"}' |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')"
rows="$(python3 -c 'import json; print(json.dumps({"items":[{"display_name":"Member %d"%i} for i in range(30)],"password_mode":"RANDOM"}))')"
curl -sf -X POST "$base/api/v1/sub-users/batch" -H "Authorization: Bearer $token" \
  -H 'Content-Type: application/json' -d "$rows" >/dev/null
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

# nginx: the same bytes as a static file.
mkdir -p "$work/nginx/www" "$work/nginx/tmp"
# nginx's workers run as an unprivileged user and must be able to read the file.
chmod 755 "$work" "$work/nginx" "$work/nginx/www"
curl -sf "$base$list" -H "Authorization: Bearer $token" >"$work/nginx/www/list.json"
curl -sf "$base$accounts" -H "Authorization: Bearer $token" >"$work/nginx/www/accounts.json"
curl -sf "$base$summary" -H "Authorization: Bearer $token" >"$work/nginx/www/summary.json"
nginx_port="$(free_port)"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { root $work/nginx/www; default_type application/json; }
  }
}
CONF
/usr/sbin/nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$nginx_port/list.json" >/dev/null && break; sleep 0.05; done

# Runs wrk and prints "RPS P99_MS".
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

printf '%-64s %12s %10s %8s\n' "target" "req/s" "p99 ms" "ratio"
# Measures nginx on FILE, then the service on PATH, and prints both rows.
compare() {
  local file="$1" path="$2" nginx_rps nginx_p99 svc_rps svc_p99
  read -r nginx_rps nginx_p99 < <(measure "http://127.0.0.1:$nginx_port/$file")
  read -r svc_rps svc_p99 < <(measure -H "Authorization: Bearer $token" "$base$path")
  printf '%-64s %12s %10s %8s\n' "nginx static $file ($(wc -c <"$work/nginx/www/$file") B)" \
    "$nginx_rps" "$nginx_p99" "1.00"
  printf '%-64s %12s %10s %8s\n' "zemko-service GET $path" "$svc_rps" "$svc_p99" \
    "$(python3 -c "print('%.2f' % ($svc_rps / $nginx_rps))")"
}
compare list.json "$list"
compare accounts.json "$accounts"
compare summary.json "$summary"
echo "goals: lists ratio >= 0.50 and p99 < 10 ms; summary p99 < 20 ms" \
  "($connections connections, $duration, $threads wrk threads)"
