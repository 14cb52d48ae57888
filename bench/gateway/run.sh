#!/usr/bin/env bash
# The gateway's metering proxy beside direct calls to the same fast fake upstream, in one run:
# Debian's nginx on loopback answers POST /v1/chat/completions and /v1/messages with a fixed
# 1 KB answer or a fixed event stream, both carrying usage. The real zemko-gateway, with its
# upstreams pointed at nginx and a user signed in to its data folder, meters every proxied call
# into its spool. A second nginx, a plain keep-alive reverse proxy that meters nothing, shows what
# any proxy hop costs on this machine. Prints wrk's rate and p99 for each answer direct, through
# the gateway and through the reference proxy, the time to the first streamed byte, the ratios,
# and one line per goal. Before these, the latency one call alone adds: CALLS calls one after
# another, direct and through the gateway, to nginx over HTTP and over HTTPS (a second gateway
# has its upstreams on nginx's TLS port), medians and p99s of the first streamed byte and of the
# whole answer. Not part of the tests.
#
# usage: bench/gateway/run.sh [BUILD_DIR]   (default: build)
# env:   DURATION (10s), CONNECTIONS (64), THREADS (2), RUNS (500 timed answers one at a time),
#        CALLS (200 calls one at a time for the added latency)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
gateway="${1:-$root/build}/bin/zemko-gateway"
runs="${RUNS:-500}"
calls="${CALLS:-200}"
source "$root/bench/wrk.sh"

for tool in wrk curl python3 openssl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install -y $tool)" >&2; exit 1; }
done
[[ -x /usr/sbin/nginx ]] || { echo "missing nginx (apt-get install -y nginx-light)" >&2; exit 1; }
[[ -x "$gateway" ]] || { echo "no $gateway; build zemko-gateway first" >&2; exit 1; }

start_work_folder

# The fake upstream. nginx's workers run as an unprivileged user and must reach the folder.
# Its HTTPS port has a certificate of its own for 127.0.0.1, which the gateway and the direct
# calls trust through SSL_CERT_FILE (curl, which reads only its own bundle, through --cacert).
upstream="$work/upstream"
mkdir -p "$upstream/tmp"
chmod 755 "$work" "$upstream"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$upstream/tls.key" -out "$upstream/tls.crt" 2>/dev/null
chmod 644 "$upstream/tls.key"
export SSL_CERT_FILE="$upstream/tls.crt"
nginx_port="$(free_port)"
nginx_tls_port="$(free_port)"
python3 "$here/upstream.py" "$upstream" "$nginx_port" "$nginx_tls_port"
/usr/sbin/nginx -c "$upstream/nginx.conf" -p "$upstream" &
pids+=($!)
direct="http://127.0.0.1:$nginx_port"
direct_tls="https://127.0.0.1:$nginx_tls_port"
wait_for curl -sf -o /dev/null -X POST "$direct/v1/messages"
wait_for curl -sf --cacert "$SSL_CERT_FILE" -o /dev/null -X POST "$direct_tls/v1/messages"

# The reference proxy: nginx with one worker (the gateway has one network thread), keeping its
# connections to the upstream open, passing the answers through as they come and keeping nothing.
reference="$work/reference"
mkdir -p "$reference/tmp"
chmod 755 "$reference"
reference_port="$(free_port)"
cat >"$reference/nginx.conf" <<EOF
worker_processes 1;
pid $reference/nginx.pid;
error_log $reference/error.log;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $reference/tmp;
  proxy_temp_path $reference/tmp;
  keepalive_requests 1000000;
  upstream fake { server 127.0.0.1:$nginx_port; keepalive 64; keepalive_requests 1000000; }
  server {
    listen 127.0.0.1:$reference_port;
    location ~ ^/(openai|anthropic)(/.*)\$ {
      proxy_pass http://fake\$2;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffering off;
    }
  }
}
EOF
/usr/sbin/nginx -c "$reference/nginx.conf" -p "$reference" &
pids+=($!)
via_reference="http://127.0.0.1:$reference_port"
wait_for curl -sf -o /dev/null -X POST "$via_reference/anthropic/v1/messages"

# start_gateway NAME UPSTREAM: a gateway in portable mode on a folder of its own ($work/NAME),
# with a user signed in so that usage is kept and both upstreams at UPSTREAM; sets gateway_pid
# and gateway_url.
start_gateway() {
  local portable="$work/$1" port
  mkdir -p "$portable/data"
  printf '%s' "bench-user" >"$portable/data/usage-user"
  port="$(free_port)"
  VOSTEK_PORTABLE=1 VOSTEK_PORTABLE_ROOT="$portable" VOSTEK_API_KEY="bench-$RANDOM$RANDOM" \
    ZEMKO_GATEWAY_OPENAI_UPSTREAM="$2" ZEMKO_GATEWAY_ANTHROPIC_UPSTREAM="$2" \
    "$gateway" web --gateway --no-open --addr "127.0.0.1:$port" >"$work/$1.log" 2>&1 &
  gateway_pid=$!
  pids+=("$gateway_pid")
  wait_for test -s "$portable/data/gateway.json"
  gateway_url="http://127.0.0.1:$port"
}

# The gateway measured under load has its upstreams on nginx's HTTP port; the second one, timed
# only one call at a time, on its HTTPS port.
start_gateway gateway-tls "$direct_tls"
proxy_tls="$gateway_url"
start_gateway gateway "$direct"
proxy="$gateway_url"
portable="$work/gateway"

# The four answers: name, path at the upstream, path at the proxy.
answers=(
  "openai.json /v1/chat/completions /openai/v1/chat/completions"
  "openai.sse /v1/chat/completions /openai/v1/chat/completions"
  "anthropic.json /v1/messages /anthropic/v1/messages"
  "anthropic.sse /v1/messages /anthropic/v1/messages"
)

# post URL NAME: the answer to NAME's request, with NAME's header fields.
post() {
  local fields=()
  while IFS= read -r field; do fields+=(-H "$field"); done <"$upstream/$2.headers"
  curl -sf --cacert "$SSL_CERT_FILE" -X POST "${fields[@]}" -H "Content-Type: application/json" \
    --data-binary "@$upstream/$2.request.json" "$1"
}

# Both ways must answer the same bytes, or the figures compare different work.
for answer in "${answers[@]}"; do
  read -r name path proxied <<<"$answer"
  post "$direct$path" "$name" | cmp -s - "$upstream/$name" ||
    { echo "nginx: wrong $name" >&2; exit 1; }
  post "$proxy$proxied" "$name" | cmp -s - "$upstream/$name" ||
    { echo "proxy: wrong $name" >&2; cat "$work/gateway.log" >&2; exit 1; }
  post "$direct_tls$path" "$name" | cmp -s - "$upstream/$name" ||
    { echo "nginx over TLS: wrong $name" >&2; exit 1; }
  post "$proxy_tls$proxied" "$name" | cmp -s - "$upstream/$name" ||
    { echo "proxy to TLS: wrong $name" >&2; cat "$work/gateway-tls.log" >&2; exit 1; }
  post "$via_reference$proxied" "$name" | cmp -s - "$upstream/$name" ||
    { echo "reference proxy: wrong $name" >&2; exit 1; }
done

# first_byte URL NAME [COUNT]: "HEAD_MEDIAN HEAD_P99 BODY_MEDIAN BODY_P99 WHOLE_MEDIAN WHOLE_P99"
# in ms, of COUNT (default RUNS) answers one at a time.
first_byte() {
  local fields=()
  while IFS= read -r field; do fields+=("$field"); done <"$upstream/$2.headers"
  python3 "$here/first_byte.py" "$1" "$upstream/$2.request.json" "${3:-$runs}" "${fields[@]}"
}

# The latency one call adds, on an otherwise idle gateway: for each answer and upstream, CALLS
# calls one after another on one connection, direct and through the gateway.
echo "Added latency of one call: $calls calls one at a time, median / p99 in ms"
echo "load average before: $(cut -d" " -f1-3 /proc/loadavg)"
latency_row='%-15s %-8s %15s %15s %17s   %15s %15s %17s\n'
# shellcheck disable=SC2059
printf "$latency_row" answer upstream "first direct" "first gateway" "first added" \
  "whole direct" "whole gateway" "whole added"
for answer in "${answers[@]}"; do
  read -r name path proxied <<<"$answer"
  for scheme in http https; do
    if [[ $scheme == http ]]; then to="$direct$path" via="$proxy$proxied"
    else to="$direct_tls$path" via="$proxy_tls$proxied"; fi
    read -r _ _ d_first d_first99 d_whole d_whole99 < <(first_byte "$to" "$name" "$calls")
    read -r _ _ g_first g_first99 g_whole g_whole99 < <(first_byte "$via" "$name" "$calls")
    IFS='|' read -r d_first g_first first_added d_whole g_whole whole_added < <(python3 -c '
import sys
d1, d1p, dw, dwp, g1, g1p, gw, gwp = (float(f) for f in sys.argv[1:])
pair = lambda median, p99: "%.3f / %.3f" % (median, p99)
added = lambda median, p99: "%+.3f / %+.3f" % (median, p99)
print("|".join([pair(d1, d1p), pair(g1, g1p), added(g1 - d1, g1p - d1p),
                pair(dw, dwp), pair(gw, gwp), added(gw - dw, gwp - dwp)]))' \
      "$d_first" "$d_first99" "$d_whole" "$d_whole99" "$g_first" "$g_first99" "$g_whole" "$g_whole99")
    # shellcheck disable=SC2059
    printf "$latency_row" "$name" "$scheme" "$d_first" "$g_first" "$first_added" "$d_whole" \
      "$g_whole" "$whole_added"
  done
done
echo "(first: the first byte of the answer's body, a stream's first event; whole: its last byte;"
echo " added: gateway - direct, of the medians and of the p99s; https: nginx over TLS, the gateway"
echo " keeping its TLS connections to it open between calls)"
echo

# gateway_cpu: the CPU time the gateway has used so far, all its threads, in seconds. Unlike rates
# and latencies, it barely moves when other work shares the machine.
gateway_cpu() {
  python3 -c 'import os, sys
fields = open("/proc/%s/stat" % sys.argv[1]).read().rsplit(")", 1)[1].split()
print((int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"))' "$gateway_pid"
}

# per_answer_us CPU_BEFORE CPU_AFTER RPS: the gateway's CPU time per answer wrk got, in µs.
per_answer_us() {
  python3 -c 'import sys
before, after, rps, seconds = (float(value) for value in sys.argv[1:5])
print("%.0f" % ((after - before) * 1e6 / (rps * seconds)))' "$1" "$2" "$3" "$(duration_seconds)"
}

echo "$connections connections, $duration each, $threads wrk threads; $runs answers one at a time"
echo "load average before the run: $(cut -d" " -f1-3 /proc/loadavg);" \
  "spool on $(stat -f -c %T "$portable/data")"
row='%-15s %-9s %10s %9s %9s %9s %9s %11s\n'
# shellcheck disable=SC2059
printf "$row" answer via "req/s" "p99 ms" "head ms" "body ms" "whole ms" "gateway cpu"
declare -A figure
for answer in "${answers[@]}"; do
  read -r name path proxied <<<"$answer"
  for via in direct proxy reference; do
    case $via in
      direct) url="$direct$path" ;;
      proxy) url="$proxy$proxied" ;;
      reference) url="$via_reference$proxied" ;;
    esac
    cpu_before="$(gateway_cpu)"
    read -r rps p99 < <(measure -s "$upstream/$name.lua" "$url")
    cpu="-"
    [[ $via != proxy ]] || cpu="$(per_answer_us "$cpu_before" "$(gateway_cpu)" "$rps") us"
    read -r head _ body body99 whole _ < <(first_byte "$url" "$name")
    figure[$name.$via]="$rps $p99 $body $body99"
    # shellcheck disable=SC2059
    printf "$row" "$name" "$via" "$rps" "$p99" "$head" "$body" "$whole" "$cpu"
  done
done
echo "(proxy: the gateway; reference: nginx as a plain proxy; head, body, whole: medians from"
echo " sending a request alone to its answer's first byte, its body's first byte and its last"
echo " byte; gateway cpu: its CPU time per answer under wrk)"

# The proxy must have metered what it carried; without a signed-in user it keeps nothing.
records="$(python3 - "$portable/data/usage-spool.journal" <<'PY'
import os, struct, sys
path, count, offset = sys.argv[1], 0, 0
data = open(path, "rb").read() if os.path.exists(path) else b""
while offset + 8 <= len(data):
    count += 1
    offset += 8 + struct.unpack_from("<I", data, offset)[0]
print(count)
PY
)"
echo "usage records in the gateway's spool: $records"
[[ $records -gt 0 ]] || echo "warning: the proxy kept no usage; the figures leave metering out"

# Per answer: added p99, throughput ratio, and for streams the first event's median and p99 delay.
echo
printf '%-15s %14s %10s %22s %16s %15s\n' answer "added p99 ms" "ratio" \
  "first event +ms (p99)" "reference ratio" "reference +p99"
for name in openai.json openai.sse anthropic.json anthropic.sse; do
  echo "$name ${figure[$name.direct]} ${figure[$name.proxy]} ${figure[$name.reference]}"
done | python3 -c '
import sys
added, ratios, first = [], [], []
for line in sys.stdin:
    name, d_rps, d_p99, d_body, d_body99, p_rps, p_p99, p_body, p_body99, r_rps, r_p99 = \
        line.split()[:11]
    added.append(float(p_p99) - float(d_p99))
    ratios.append(float(p_rps) / float(d_rps))
    stream = ""
    if name.endswith(".sse"):
        first.append(float(p_body) - float(d_body))
        stream = "%.3f (%.3f)" % (first[-1], float(p_body99) - float(d_body99))
    print("%-15s %14.2f %10.2f %22s %16.2f %15.2f" % (name, added[-1], ratios[-1], stream,
          float(r_rps) / float(d_rps), float(r_p99) - float(d_p99)))
with open(sys.argv[1], "w") as out:
    out.write("%.2f %.2f %.3f\n" % (max(added), min(ratios), max(first)))
' "$work/worst"
read -r added_worst ratio_worst first_worst <"$work/worst"
echo
goal "added p99 (proxy - direct) < 2 ms" "$(holds "$added_worst < 2")" "worst $added_worst ms"
goal "first streamed byte within 1 ms of direct" "$(holds "$first_worst <= 1")" \
  "worst median +$first_worst ms"
goal "throughput proxy / direct >= 0.5" "$(holds "$ratio_worst >= 0.5")" "worst $ratio_worst"
