#!/usr/bin/env bash
# Verifying a 256 MiB update: the client's verification beside `minisign -V` on the same file and
# key, and `b2sum` (the cost of hashing alone). Prints the medians and the ratios.
#   bench/update-verify/run.sh            (BUILD_DIR defaults to build/, RUNS to 10)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
runs="${RUNS:-10}"
size_mib="${SIZE_MIB:-256}"
for tool in cmake g++ pkg-config minisign b2sum hyperfine jq; do
  command -v "$tool" >/dev/null || { echo "$tool is required" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --build "$build_dir" --target zemko_update -j2 >/dev/null
library="$(find "$build_dir" -name libzemko_update.a -print -quit)"
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -I"$root/host/src" "$root/bench/update-verify/verify_file.cpp" "$library" \
  $(pkg-config --libs libsodium libcurl libzip libcrypto) -o "$work/verify_file"

head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/update.deb"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/update.deb" -x "$work/update.deb.minisig" \
  -t "$(printf 'timestamp:0\tfile:update.deb\tversion:0.0.4')" >/dev/null

hyperfine --warmup 2 --runs "$runs" --style basic --export-json "$work/results.json" \
  -n client "$work/verify_file $work/update.deb $work/update.deb.minisig $work/key.pub 0.0.4" \
  -n receive "$work/verify_file $work/update.deb $work/update.deb.minisig $work/key.pub 0.0.4 --receive-only" \
  -n minisign "minisign -V -q -p $work/key.pub -m $work/update.deb -x $work/update.deb.minisig" \
  -n b2sum "b2sum $work/update.deb" >/dev/null

jq -r --arg size "$size_mib" '
  (.results | map({key: .command, value: .median}) | from_entries) as $m
  | "verify \($size) MiB update file, medians:",
    "  client (receive, hash, verify)  \($m.client * 1000 | floor) ms",
    "  client receiving only           \($m.receive * 1000 | floor) ms",
    "  verification (the difference)   \(($m.client - $m.receive) * 1000 | floor) ms",
    "  minisign -V                     \($m.minisign * 1000 | floor) ms",
    "  b2sum                           \($m.b2sum * 1000 | floor) ms",
    "ratios:",
    "  client / minisign -V = \($m.client / $m.minisign * 100 | round / 100)  (goal <= 1.0)",
    "  verification / b2sum = \(($m.client - $m.receive) / $m.b2sum * 100 | round / 100)  (goal <= 1.2)",
    "goal client / minisign -V <= 1.0: \(if $m.client <= $m.minisign then "met" else "not met" end)",
    "goal verification / b2sum <= 1.2: \(if $m.client - $m.receive <= 1.2 * $m.b2sum then "met" else "not met" end)"
' "$work/results.json"
