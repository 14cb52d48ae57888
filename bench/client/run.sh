#!/usr/bin/env bash
# Size of the web client's built scripts and styles (raw and Brotli), and the time from document
# start to the sign-in page rendered in the real host, read over its DevTools port.
# Not part of the tests.
#
# usage: bench/client/run.sh
# env:   BUILD_DIR (build/ of this checkout), STARTS (5 fresh starts for the first load), RELOADS
#        (5, in the first start), TIMEOUT (90 s for each start's timing), ZEMKO_DEBUG_KEY (the
#        development debug key, which opens the DevTools port)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
client="$build/bin/zemko-client"
dist="$root/client-web/dist"
reloads="${RELOADS:-5}"
starts="${STARTS:-5}"
timeout_s="${TIMEOUT:-90}"
debug_key="${ZEMKO_DEBUG_KEY:-5a3c9e1f7b2d4068a1c3e5f7092b4d6f}"
debug_port=9222
goal_bytes=250000        # 250 kB, counted as the Vite build report does (1 kB = 1000 bytes)
signin_goal_bytes=120000 # what the sign-in page needs before it draws
first_load_goal_ms=500

for tool in brotli node curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install -y $tool)" >&2; exit 1; }
done
[[ -f "$dist/index.html" ]] || { echo "no $dist/index.html; build client-web first" >&2; exit 1; }

# --- Sizes -------------------------------------------------------------------------------------
echo "client: built scripts and styles in $dist, and index.html, which holds the sign-in page" \
  "and its styles (Brotli quality 11)"
raw_total=0
br_total=0
while IFS= read -r file; do
  raw="$(stat -c %s "$file")"
  br="$(brotli -c -q 11 "$file" | wc -c)"
  raw_total=$((raw_total + raw))
  br_total=$((br_total + br))
  printf '  %-40s %9d B raw %9d B brotli\n' "${file#"$dist"/}" "$raw" "$br"
done < <(find "$dist" -type f \( -name '*.js' -o -name '*.mjs' -o -name '*.css' -o -name index.html \) | sort)
printf '  %-40s %9d B raw %9d B brotli\n' "total" "$raw_total" "$br_total"
if ((br_total <= goal_bytes)); then verdict="met"; else verdict="not met"; fi
echo "goal (at most 250 kB Brotli for all scripts and styles): $verdict" \
  "($((br_total / 1000)) kB of 250 kB)"
read -r signin_files signin_scripts signin_styles < <(node "$here/signin-size.mjs" "$dist")
signin_total=$((signin_scripts + signin_styles))
echo "client: the sign-in page needs $signin_files scripts ($signin_scripts B brotli) and the" \
  "styles ($signin_styles B brotli); the other routes load later"
if ((signin_total <= signin_goal_bytes)); then verdict="met"; else verdict="not met"; fi
echo "goal (at most 120 kB Brotli for the sign-in page's scripts and styles): $verdict" \
  "($((signin_total / 1000)) kB of 120 kB)"

# --- Sign-in page in the host ------------------------------------------------------------------
[[ -x "$client" ]] || { echo "no $client; build first" >&2; exit 1; }
if curl -s -o /dev/null "http://127.0.0.1:$debug_port/json/version"; then
  echo "port $debug_port is already in use (another host with its DevTools port?); stop it first" >&2
  exit 1
fi

work="$(mktemp -d)"
host_pid=""
stop_host() {
  if [[ -n "$host_pid" ]]; then
    kill -TERM -- "-$host_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 -- "-$host_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
    host_pid=""
  fi
  rm -rf "$work/home" "$work/run"
}
trap 'stop_host; rm -rf "$work"' EXIT

launcher=()
if [[ -z "${DISPLAY:-}" ]]; then
  echo "client: no display, so the host runs under Xvfb"
  launcher=(xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp")
fi
# start_host: the host with a fresh profile, so no stored session sends the page past the sign-in
# form and nothing is cached from an earlier start.
start_host() {
  (
    export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
    export XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
    export XDG_RUNTIME_DIR="$work/run" ZEMKO_DEBUG_KEY="$debug_key"
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    exec setsid "${launcher[@]}" "$client"
  ) >"$work/host.log" 2>&1 &
  host_pid=$!
}

# The first load varies from start to start by a few hundred milliseconds on a shared machine, so
# it is taken from STARTS fresh starts; the reloads run in the first.
echo "client: sign-in page in zemko-client, time from document start (ms)"
first_fcps=()
for start in $(seq "$starts"); do
  start_host
  if ((start == 1)); then start_reloads="$reloads"; else start_reloads=0; fi
  if ! output="$(node --experimental-websocket --no-warnings "$here/signin.mjs" "$debug_port" \
    "$start_reloads" "$timeout_s")"; then
    echo "host log:" >&2
    tail -n 20 "$work/host.log" >&2
    exit 1
  fi
  stop_host
  echo "$output" | sed "s/^first load:/first load, start $start:/"
  first_fcps+=("$(echo "$output" | sed -n 's/^first load:.* FCP \([0-9]*\) ms.*/\1/p')")
done
median_fcp="$(printf '%s\n' "${first_fcps[@]}" | sort -n |
  awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
echo "first load: median first contentful paint of $starts starts: $median_fcp ms"
if (($(printf '%.0f' "$median_fcp") <= first_load_goal_ms)); then verdict="met"; else verdict="not met"; fi
echo "goal (first load's first contentful paint at most 500 ms, median): $verdict ($median_fcp ms)"
