#!/usr/bin/env bash
# Start-up time (process start to the sign-in form drawn on screen) and memory (PSS of the whole
# process tree) of zemko-client, beside Debian's chromium --app and surf on the same web files,
# in one run on one private X display. Prints the medians and the ratios ours/peer.
# Not part of the tests.
#
# usage: bench/startup/run.sh
# env:   BUILD_DIR (build/ of this checkout), RUNS (10), TIMEOUT (40 s per start), SETTLE (3 s before
#        the memory is read), SHOTS (a folder to keep one screenshot per start)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
client="$build/bin/zemko-client"
dist="$root/client-web/dist"
runs="${RUNS:-10}"
timeout_s="${TIMEOUT:-40}"
settle_s="${SETTLE:-3}"

# The render signal reads the whole screen, so it needs a display that shows nothing else.
if [[ -z "${ZEMKO_BENCH_XVFB:-}" ]]; then
  command -v xvfb-run >/dev/null || { echo "missing xvfb-run (Debian package xvfb)" >&2; exit 1; }
  echo "startup: running on a private Xvfb display (1280x800, black until a window draws)"
  ZEMKO_BENCH_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24 -br -nolisten tcp" "$0" "$@"
fi

for tool in chromium surf python3 import; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install -y $tool)" >&2; exit 1; }
done
[[ -x "$client" ]] || { echo "no $client; build first" >&2; exit 1; }
[[ -f "$dist/index.html" ]] || { echo "no $dist/index.html; build client-web first" >&2; exit 1; }

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The peers read the same dist over loopback HTTP; the server lives outside the measured trees.
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
python3 -m http.server --bind 127.0.0.1 --directory "$dist" "$port" >"$work/http.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" \
    2>/dev/null && break
  sleep 0.1
done
url="http://127.0.0.1:$port/"

command_for() {
  case "$1" in
    zemko-client) echo "$client" ;;
    # --test-type, Translate off and the page's language keep infobars and bubbles off the page.
    chromium) echo "chromium --app=$url --user-data-dir=$HOME/chromium --window-size=1280,800" \
      "--window-position=0,0 --no-sandbox --test-type --disable-gpu --no-first-run" \
      "--no-default-browser-check --disable-background-networking --disable-component-update" \
      "--disable-sync --disable-features=Translate --lang=zh-CN --password-store=basic" ;;
    surf) echo "surf $url" ;;
  esac
}

# One start in a fresh HOME, so no profile, cache or local storage carries over.
measure() {
  local name="$1" run="$2" home
  home="$(mktemp -d "$work/home.XXXXXX")"
  (
    export HOME="$home" RUN_HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
    export XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    # WebKitGTK's bubblewrap sandbox cannot start as root in a container.
    export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
    [[ -n "${SHOTS:-}" ]] && mkdir -p "$SHOTS" && export SHOT="$SHOTS/$name-$run.png"
    # The host's memory counts once its gateway runs.
    [[ "$name" == zemko-client ]] && export WAIT_FOR_PROCESS=zemko-gateway
    # shellcheck disable=SC2046
    python3 "$here/measure.py" "$timeout_s" "$settle_s" -- $(command_for "$name")
  )
  rm -rf "$home"
}

names=(zemko-client chromium surf)
for run in $(seq "$runs"); do
  # Interleaved, so a change in the machine's load touches every program alike.
  for name in "${names[@]}"; do
    result="$(measure "$name" "$run")"
    echo "run $run  $name: ${result% *} ms, $(( ${result#* } / 1024 )) MiB PSS"
    echo "$name $result" >>"$work/results"
  done
done

python3 - "$work/results" <<'EOF'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
names = list(dict.fromkeys(r[0] for r in rows))
def median(name, col):
    values = [float(r[col]) for r in rows if r[0] == name and r[1] != "timeout"]
    return statistics.median(values) if values else None
print()
print(f"{'program':<14}{'render ms':>10}{'PSS MiB':>10}  (medians; timeouts left out)")
for name in names:
    ms, kib = median(name, 1), median(name, 2)
    failed = sum(1 for r in rows if r[0] == name and r[1] == "timeout")
    ms_text = f"{ms:.0f}" if ms is not None else "-"
    kib_text = f"{kib / 1024:.1f}" if kib is not None else "-"
    print(f"{name:<14}{ms_text:>10}{kib_text:>10}" + (f"  {failed} timed out" if failed else ""))
ours = names[0]
for peer in names[1:]:
    parts = []
    for label, col in (("time", 1), ("PSS", 2)):
        a, b = median(ours, col), median(peer, col)
        parts.append(f"{label} {a / b:.2f}" if a and b else f"{label} -")
    print(f"ratio {ours}/{peer}: " + ", ".join(parts))
t, m = median(ours, 1), median(ours, 2)
ct, cm = median("chromium", 1), median("chromium", 2)
for label, a, b, goal in (("time", t, ct, 0.9), ("PSS", m, cm, 0.8)):
    met = None not in (a, b) and a <= goal * b
    print(f"goal {label} {ours}/chromium <= {goal}:", "met" if met else "not met")
EOF
