#!/usr/bin/env bash
# check-packages.sh [BUILD_DIR]: makes the Debian packages of a build (default build/) and checks
# them: file lists, control fields, the service's systemd unit (systemd-analyze verify on the
# unpacked package), lintian without errors, and the packaged service started with its packaged
# settings. Ends with "package-checks: N passed, M failed".
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$(realpath "${1:-$root/build}")"
out="$build_dir/packages"
work="$(mktemp -d)"
service_pid=""
trap '[[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null; rm -rf "$work"' EXIT
passed=0 failed=0

check() {  # check NAME COMMAND...: one check, passed when the command succeeds
  local name=$1
  shift
  if output=$("$@" 2>&1); then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
    [[ -n "$output" ]] && sed 's/^/     /' <<<"$output"
  fi
}

lists() {  # lists DEB PATH...: the package holds every PATH
  local listing missing=0
  listing=$(dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|')
  shift
  for path in "$@"; do
    grep -qxF "$path" <<<"$listing" || { echo "missing $path"; missing=1; }
  done
  return $missing
}

fields_follow_debian() {  # fields_follow_debian DEB
  local maintainer description
  maintainer=$(dpkg-deb -f "$1" Maintainer)
  description=$(dpkg-deb -f "$1" Description)
  [[ "$maintainer" =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] || { echo "Maintainer: $maintainer"; return 1; }
  (($(wc -l <<<"$description") >= 3)) || { echo "no extended description: $description"; return 1; }
}

lintian_clean() {  # lintian_clean DEB: no errors; warnings are shown
  local report
  report=$(lintian --allow-root --tag-display-limit 0 "$1" 2>&1)
  echo "$report"
  ! grep -q '^E: ' <<<"$report"
}

unit_verifies() {  # unit_verifies ROOT: systemd-analyze finds nothing to say about the unit
  local report
  report=$(systemd-analyze verify --root="$1" zemko-service.service 2>&1) || { echo "$report"; return 1; }
  [[ -z "$report" ]] || { echo "$report"; return 1; }
}

unit_has() {  # unit_has UNIT LINE...: the unit sets each LINE exactly
  local missing=0
  for line in "${@:2}"; do
    grep -qxF "$line" "$1" || { echo "missing $line"; missing=1; }
  done
  return $missing
}

hardened() {  # hardened DEB PATH...: each program has Debian's hardening (lintian's tags)
  local unpacked="$work/hardened-$(basename "$1")" missing=0 program
  dpkg-deb -x "$1" "$unpacked"
  for program in "${@:2}"; do
    local file="$unpacked$program" dynamic symbols
    dynamic=$(readelf -d "$file")
    symbols=$(readelf --dyn-syms -W "$file")
    readelf -h "$file" | grep -q 'Type:.*DYN' || { echo "$program: not position-independent"; missing=1; }
    readelf -l -W "$file" | grep -q GNU_RELRO || { echo "$program: no RELRO"; missing=1; }
    grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || { echo "$program: no BIND_NOW"; missing=1; }
    grep -q '__stack_chk_fail' <<<"$symbols" || { echo "$program: no stack protector"; missing=1; }
    grep -qE '__[a-z_]+_chk' <<<"$symbols" || { echo "$program: no fortified calls"; missing=1; }
  done
  return $missing
}

unit_exposure_at_most() {  # unit_exposure_at_most ROOT LEVEL: systemd's offline exposure figure
  local report level
  report=$(systemd-analyze security --offline=true --root="$1" zemko-service.service 2>&1)
  level=$(sed -nE 's/.*Overall exposure level for zemko-service.service: ([0-9.]+).*/\1/p' <<<"$report")
  [[ -n "$level" ]] || { echo "$report"; return 1; }
  awk -v level="$level" -v most="$2" 'BEGIN { exit !(level <= most) }' ||
    { echo "exposure $level, more than $2"; return 1; }
}

# The packaged program, started with the packaged settings (database, key file, addresses and web
# folder moved into the unpacked tree): it answers (HEAD as well as GET), is ready for writes,
# serves the web client for its own origin and its metrics, and stops with 0 on SIGTERM.
packaged_service_runs() {  # packaged_service_runs ROOT
  local root=$1 log="$work/service.log" port metrics_port script
  "$root/usr/bin/zemko-service" --config "$root/etc/zemko/zemko-service.conf" \
    --db "sqlite:$work/zemko-service.db" --key-file "$work/master.key" \
    --listen 127.0.0.1:0 --metrics-listen 127.0.0.1:0 \
    --web-root "$root/usr/share/zemko-service/web" >"$log" 2>&1 &
  service_pid=$!
  for _ in $(seq 100); do
    grep -q 'metrics on' "$log" && break
    sleep 0.1
  done
  port=$(sed -nE 's|.*listening on http://[^:]+:([0-9]+).*|\1|p' "$log")
  metrics_port=$(sed -nE 's|.*metrics on http://[^:]+:([0-9]+)/metrics.*|\1|p' "$log")
  [[ -n "$port" && -n "$metrics_port" ]] || { cat "$log"; return 1; }
  # Each answer is read whole before it is searched: under pipefail, grep -q leaving early makes
  # curl fail on a closed pipe once an answer outgrows the pipe's buffer.
  local health head ready index bundle metrics
  health=$(curl -sf "http://127.0.0.1:$port/healthz") && grep -q '"ok"' <<<"$health" ||
    { echo "no health"; return 1; }
  head=$(curl -sfI "http://127.0.0.1:$port/healthz" | tr -d '\r') &&
    grep -qix "content-length: ${#health}" <<<"$head" ||
    { echo "HEAD /healthz is not the head of GET:"; echo "$head"; return 1; }
  ready=$(curl -sf "http://127.0.0.1:$port/readyz") && grep -q '"ready"' <<<"$ready" ||
    { echo "not ready: $ready"; return 1; }
  index=$(curl -sf "http://127.0.0.1:$port/")
  script=$(grep -oE '/assets/[^"]+\.js' <<<"$index" | head -1)
  [[ -n "$script" ]] || { echo "no web client at /"; return 1; }
  bundle=$(curl -sf "http://127.0.0.1:$port$script") || { echo "no $script"; return 1; }
  if grep -q '127.0.0.1:8787' <<<"$bundle"; then
    echo "the packaged web client calls 127.0.0.1:8787 instead of its own origin"
    return 1
  fi
  # A request is counted once its answer is written, so the count may trail the answers briefly.
  for _ in $(seq 20); do
    metrics=$(curl -sf "http://127.0.0.1:$metrics_port/metrics")
    grep -q '^zemko_http_requests_total' <<<"$metrics" && break
    sleep 0.1
  done
  grep -q '^zemko_http_requests_total' <<<"$metrics" || { echo "no metrics:"; echo "$metrics"; return 1; }
  kill -TERM "$service_pid"
  wait "$service_pid"
  local status=$?
  service_pid=""
  ((status == 0)) || { echo "exit status $status"; cat "$log"; return 1; }
}

rm -rf "$out"
if ! "$root/scripts/make-debs.sh" "$build_dir" "$out"; then
  echo "package-checks: 0 passed, 1 failed"
  exit 1
fi
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")
client="$out/zemko-client_${version}_amd64.deb"
service="$out/zemko-service_${version}_amd64.deb"

check "client package files" lists "$client" /usr/lib/zemko-client/zemko-client \
  /usr/lib/zemko-client/zemko-gateway /usr/bin/zemko-client /usr/share/applications/zemko-client.desktop \
  /usr/share/doc/zemko-client/changelog.gz /usr/share/doc/zemko-client/copyright
check "service package files" lists "$service" /usr/bin/zemko-service \
  /lib/systemd/system/zemko-service.service /etc/zemko/zemko-service.conf \
  /usr/share/zemko-service/web/index.html /usr/share/doc/zemko-service/API.md \
  /usr/share/doc/zemko-service/changelog.gz /usr/share/doc/zemko-service/copyright
check "client control fields" fields_follow_debian "$client"
check "service control fields" fields_follow_debian "$service"
check "service settings are a conffile" \
  bash -c "dpkg-deb --ctrl-tarfile '$service' | tar -xO ./conffiles | grep -qx /etc/zemko/zemko-service.conf"
check "service maintainer scripts parse" bash -c \
  "mkdir -p '$work/control' && dpkg-deb -e '$service' '$work/control' && for s in postinst prerm postrm; do sh -n '$work/control/'\$s || exit 1; done"
check "client programs hardened" hardened "$client" /usr/lib/zemko-client/zemko-client \
  /usr/lib/zemko-client/zemko-gateway
check "service program hardened" hardened "$service" /usr/bin/zemko-service
check "client lintian" lintian_clean "$client"
check "service lintian" lintian_clean "$service"

# The unit is verified in a tree of the system's own units with the package unpacked over it.
tree="$work/root"
mkdir -p "$tree/lib/systemd"
cp -a /lib/systemd/system "$tree/lib/systemd/"
dpkg-deb -x "$service" "$tree"
check "service unit verifies" unit_verifies "$tree"
check "service unit settings" unit_has "$tree/lib/systemd/system/zemko-service.service" \
  User=zemko-service StateDirectory=zemko-service Restart=on-failure KillSignal=SIGTERM \
  NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
  "SystemCallFilter=~@privileged @resources" ProcSubset=pid PrivateUsers=yes LimitCORE=0 \
  LogRateLimitIntervalSec=0 "ExecStart=/usr/bin/zemko-service --config /etc/zemko/zemko-service.conf" \
  Type=notify LoadCredential=tls-key:zemko-service-tls.key
check "service unit exposure at most 1.1" unit_exposure_at_most "$tree" 1.1
check "packaged service runs with its settings" packaged_service_runs "$tree"

echo "package-checks: $passed passed, $failed failed"
((failed == 0))
