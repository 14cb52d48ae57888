#!/usr/bin/env bash
# The service's relay beside direct calls to the same fast fake provider and beside the gateway's
# metering proxy, in one run. The fake provider is the gateway benchmark's nginx (fixed 1 KB
# answers and event streams, both carrying usage); the real zemko-service on SQLite relays to it
# with a team credential and records every call's usage, the real zemko-gateway proxies to it and
# spools every call's usage. Prints, per answer, the time to the first streamed byte and to the
# whole answer (median and p99 of RUNS calls one at a time), wrk's rate at CONNECTIONS, and one line
# per goal: first byte + 1 ms median, throughput at least 0.8 of the gateway's. Not part of the
# tests.
#
# usage: bench/service/relay.sh [BUILD_DIR]   (default: build)
# env:   DURATION (10s), CONNECTIONS (64), THREADS (2), RUNS (200)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
runs="${RUNS:-200}"
source "$root/bench/wrk.sh"

for tool in wrk curl python3 openssl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install -y $tool)" >&2; exit 1; }
done
[[ -x /usr/sbin/nginx ]] || { echo "missing nginx (apt-get install -y nginx-light)" >&2; exit 1; }
for program in zemko-service zemko-gateway; do
  [[ -x "$build/bin/$program" ]] || { echo "no $build/bin/$program; build it first" >&2; exit 1; }
done

start_work_folder

# The fake provider, on plain HTTP here; its HTTPS port (which the gateway benchmark measures)
# needs a certificate all the same.
upstream="$work/upstream"
mkdir -p "$upstream/tmp"
chmod 755 "$work" "$upstream"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$upstream/tls.key" -out "$upstream/tls.crt" 2>/dev/null
chmod 644 "$upstream/tls.key"
nginx_port="$(free_port)"
python3 "$root/bench/gateway/upstream.py" "$upstream" "$nginx_port" "$(free_port)"
/usr/sbin/nginx -c "$upstream/nginx.conf" -p "$upstream" &
pids+=($!)
direct="http://127.0.0.1:$nginx_port"
wait_for curl -sf -o /dev/null -X POST "$direct/v1/messages"

# The service, its relay pointed at the fake provider.
service_port="$(free_port)"
"$build/bin/zemko-service" --listen "127.0.0.1:$service_port" --db "sqlite:$work/service.db" \
  --key-file "$work/service.key" --pwhash-ops 1 --pwhash-mem-kib 8 \
  --relay-openai-url "$direct" --relay-anthropic-url "$direct" --relay-allow-private-targets yes \
  --relay-calls-per-member 100000 >/dev/null 2>"$work/service.log" &
pids+=($!)
service="http://127.0.0.1:$service_port"
wait_for curl -sf -o /dev/null "$service/healthz"

# call METHOD PATH TOKEN [BODY]: the JSON answer of a REST call.
call() {
  curl -sf -X "$1" "$service$2" -H "Authorization: Bearer $3" -H "Content-Type: application/json" \
    ${4:+--data-binary "$4"}
}
json() { python3 -c 'import json, sys; print(eval("json.load(sys.stdin)" + sys.argv[1]))' "$1"; }

token="$(curl -sf -X POST "$service/api/v1/auth/register" -H "Content-Type: application/json" \
  --data-binary '{"email":"owner@bench.example","password":"bench-password-1","company_name":"Bench"}' |
  json '["token"]')"
declare -A account
for family in openai anthropic; do
  ai_type="$([[ $family == openai ]] && echo codex || echo claude)"
  account[$family]="$(call POST /api/v1/ai-accounts "$token" \
    "{\"name\":\"$family\",\"account\":\"$family@bench.example\",\"aiType\":\"$ai_type\",\"usageScope\":\"CLOUD_SYNC\"}" |
    json '["aiAccount"]["id"]')"
  call PUT "/api/v1/ai-accounts/${account[$family]}/credential" "$token" \
    '{"secret":"sk-bench-team-secret-000000000000","kind":"API_KEY"}' >/dev/null
done
relay_key="$(call POST /api/v1/relay-keys "$token" '{"name":"bench"}' | json '["key"]')"

# The gateway, as the gateway benchmark starts it.
portable="$work/gateway"
mkdir -p "$portable/data"
printf '%s' "bench-user" >"$portable/data/usage-user"
gateway_port="$(free_port)"
VOSTEK_PORTABLE=1 VOSTEK_PORTABLE_ROOT="$portable" VOSTEK_API_KEY="bench-$RANDOM$RANDOM" \
  ZEMKO_GATEWAY_OPENAI_UPSTREAM="$direct" ZEMKO_GATEWAY_ANTHROPIC_UPSTREAM="$direct" \
  "$build/bin/zemko-gateway" web --gateway --no-open --addr "127.0.0.1:$gateway_port" \
  >"$work/gateway.log" 2>&1 &
pids+=($!)
wait_for test -s "$portable/data/gateway.json"
gateway="http://127.0.0.1:$gateway_port"

# url VIA NAME: where NAME's request goes directly, through the relay or through the gateway.
url() {
  local family="${2%%.*}" path
  path="$([[ $family == openai ]] && echo /v1/chat/completions || echo /v1/messages)"
  case $1 in
    direct) echo "$direct$path" ;;
    relay) echo "$service/relay/v1/accounts/${account[$family]}/$family$path" ;;
    gateway) echo "$gateway/$family$path" ;;
  esac
}

# The request's fields; through the relay its key replaces the tool's own.
fields_for() {
  if [[ $1 == relay ]]; then
    grep -iv '^authorization:' "$upstream/$2.headers" || true
    echo "Authorization: Bearer $relay_key"
  else
    cat "$upstream/$2.headers"
  fi
}

for name in openai.json openai.sse anthropic.json anthropic.sse; do
  for via in direct relay gateway; do
    script="$work/$name.$via.lua"
    cp "$upstream/$name.lua" "$script"
    [[ $via != relay ]] || echo "wrk.headers[\"Authorization\"] = \"Bearer $relay_key\"" >>"$script"
    mapfile -t fields < <(fields_for "$via" "$name")
    header_args=()
    for field in "${fields[@]}"; do header_args+=(-H "$field"); done
    curl -sf -X POST "${header_args[@]}" -H "Content-Type: application/json" \
      --data-binary "@$upstream/$name.request.json" "$(url "$via" "$name")" |
      cmp -s - "$upstream/$name" || { echo "$via: wrong $name" >&2; cat "$work/service.log" >&2; exit 1; }
  done
done

echo "$connections connections, $duration each, $threads wrk threads; $runs answers one at a time"
echo "load average before the run: $(cut -d" " -f1-3 /proc/loadavg)"
row='%-15s %-8s %10s %9s %14s %14s %14s\n'
# shellcheck disable=SC2059
printf "$row" answer via "req/s" "p99 ms" "head ms (p99)" "body ms (p99)" "whole ms (p99)"
declare -A figure
for name in openai.json openai.sse anthropic.json anthropic.sse; do
  for via in direct relay gateway; do
    read -r rps p99 < <(measure -s "$work/$name.$via.lua" "$(url "$via" "$name")")
    mapfile -t fields < <(fields_for "$via" "$name")
    read -r head head99 body body99 whole whole99 < <(python3 "$root/bench/gateway/first_byte.py" \
      "$(url "$via" "$name")" "$upstream/$name.request.json" "$runs" "${fields[@]}")
    figure[$name.$via]="$rps $body $body99 $whole $whole99"
    # shellcheck disable=SC2059
    printf "$row" "$name" "$via" "$rps" "$p99" "$head ($head99)" "$body ($body99)" \
      "$whole ($whole99)"
  done
done
now="$(date +%s)"
records="$(call GET "/api/v1/usage/summary?from=$((now - 3600))&to=$((now + 60))" "$token" | json '["count"]')"
echo "usage records the relay made: $records"

echo
for name in openai.sse anthropic.sse; do
  read -r _ body _ _ _ <<<"${figure[$name.direct]}"
  read -r _ relayed _ _ _ <<<"${figure[$name.relay]}"
  goal "$name first byte through the relay" "$(holds "$relayed - $body <= 1.0")" \
    "+$(python3 -c "print('%.3f' % ($relayed - $body))") ms median"
done
for name in openai.json openai.sse anthropic.json anthropic.sse; do
  read -r relayed _ <<<"${figure[$name.relay]}"
  read -r proxied _ <<<"${figure[$name.gateway]}"
  goal "$name relay throughput vs gateway" "$(holds "$relayed >= 0.8 * $proxied")" \
    "$(python3 -c "print('%.2f' % ($relayed / $proxied))")x"
done
