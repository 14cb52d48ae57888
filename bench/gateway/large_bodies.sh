#!/usr/bin/env bash
# What large request bodies cost the gateway in memory: BODIES concurrent POSTs of BODY_MB MB each
# through the real zemko-gateway to a fake upstream on loopback that reads every body and answers a
# small chat completion with usage. The gateway must hold each body once (it forwards a buffer it
# already has); the figure is its peak resident memory (VmHWM) above what it held before, per body,
# in copies of the body. Not part of the tests.
#
# usage: bench/gateway/large_bodies.sh [BUILD_DIR]   (default: build)
# env:   BODIES (10), BODY_MB (31: under the gateway's 32 MiB bound)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
gateway="${1:-$root/build}/bin/zemko-gateway"
bodies="${BODIES:-10}"
body_mb="${BODY_MB:-31}"
source "$root/bench/wrk.sh"

for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install -y $tool)" >&2; exit 1; }
done
[[ -x "$gateway" ]] || { echo "no $gateway; build zemko-gateway first" >&2; exit 1; }

start_work_folder

upstream_port="$(free_port)"
python3 "$here/draining_upstream.py" "$upstream_port" &
pids+=($!)
wait_for curl -sf -o /dev/null -X POST --data-binary x "http://127.0.0.1:$upstream_port/v1/chat/completions"

portable="$work/gateway"
mkdir -p "$portable/data"
printf '%s' "bench-user" >"$portable/data/usage-user"
port="$(free_port)"
VOSTEK_PORTABLE=1 VOSTEK_PORTABLE_ROOT="$portable" VOSTEK_API_KEY="bench-$RANDOM$RANDOM" \
  ZEMKO_GATEWAY_OPENAI_UPSTREAM="http://127.0.0.1:$upstream_port" \
  "$gateway" web --gateway --no-open --addr "127.0.0.1:$port" >"$work/gateway.log" 2>&1 &
gateway_pid=$!
pids+=("$gateway_pid")
wait_for test -s "$portable/data/gateway.json"

# A chat completion request padded with one long message to BODY_MB MB.
body="$work/body.json"
python3 - "$body" "$body_mb" <<'PY'
import json, sys
path, megabytes = sys.argv[1], int(sys.argv[2])
bare = {"model": "gpt-bench", "messages": [{"role": "user", "content": ""}]}
padding = megabytes * 1000 * 1000 - len(json.dumps(bare))
bare["messages"][0]["content"] = "a" * padding
with open(path, "w") as out:
    json.dump(bare, out)
PY

kib() { sed -nE "s/^$1:\s+([0-9]+) kB$/\1/p" "/proc/$gateway_pid/status"; }
before=$(kib VmRSS)
echo "load average before: $(cut -d" " -f1-3 /proc/loadavg)"

status_codes=()
senders=()
for i in $(seq "$bodies"); do
  curl -s -o /dev/null -w '%{http_code}\n' -X POST -H "Content-Type: application/json" \
    --data-binary "@$body" "http://127.0.0.1:$port/openai/v1/chat/completions" >"$work/status.$i" &
  senders+=($!)
done
for sender in "${senders[@]}"; do wait "$sender"; done
for i in $(seq "$bodies"); do status_codes+=("$(cat "$work/status.$i")"); done
peak=$(kib VmHWM)

for code in "${status_codes[@]}"; do
  [[ $code == 200 ]] || { echo "a call answered $code" >&2; cat "$work/gateway.log" >&2; exit 1; }
done
python3 - "$before" "$peak" "$bodies" "$body_mb" <<'PY'
import sys
before, peak, bodies, megabytes = (int(value) for value in sys.argv[1:])
body_kib = megabytes * 1000 * 1000 / 1024
grown = peak - before
copies = grown / bodies / body_kib
print("%d bodies of %d MB at once: resident before %.0f MiB, peak %.0f MiB, %.0f MiB more"
      % (bodies, megabytes, before / 1024, peak / 1024, grown / 1024))
print("copies of each body held at the peak: %.2f" % copies)
verdict = "met" if copies <= 1.25 else "not met"
print("goal %-44s %-32s %s" % ("one copy of each request body", "%.2f copies (at most 1.25)" % copies, verdict))
PY
