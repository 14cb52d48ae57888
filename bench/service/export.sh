#!/usr/bin/env bash
# Whether an event export's memory stays flat however long it is: exports a span of 10 000 events,
# then one of 1 000 000 (written in the SQLite file), each as CSV and as JSON lines read by curl,
# and prints the service's peak resident memory after each, the bytes sent and the events a
# second. Goal: the long exports raise the peak by at most 16 MiB over the short ones' (the
# long exports alone are some 300 MiB). Not a test.
#
# usage: bench/service/export.sh [BUILD_DIR]   (default: build-service, then build)
# env:   EVENTS (1000000), SMALL_EVENTS (10000)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/service/common.sh" "${1:-}"
EVENTS="${EVENTS:-1000000}"
SMALL_EVENTS="${SMALL_EVENTS:-10000}"

start_service --pwhash-ops 1 --pwhash-mem-kib 8
service_pid="${pids[0]}"
owner_with_members

# Two spans within the retention: the short one in the last day, the long one (20 s apart) in the
# 240 days before.
now="$(date +%s)"
small_from=$((now - 86400))
large_from=$((now - 240 * 86400))
python3 - "$work/bench.db" "$small_from" "$SMALL_EVENTS" "$large_from" "$EVENTS" <<'PY'
import sqlite3, sys
db, small_from, small, large_from, large = sys.argv[1], *map(int, sys.argv[2:])
connection = sqlite3.connect(db, timeout=30)
team = connection.execute("SELECT team_id FROM users WHERE email = 'bench@example.com'").fetchone()[0]
for first, count, step in ((small_from, small, 86400 // small), (large_from, large, 20)):
    connection.execute("""
        WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1)
        INSERT INTO events (team_id, occurred_at, last_occurred_at, occurrences, actor_id,
          actor_name, action, target_kind, target_id, target_label, changes, reason,
          client_address, request_id)
        SELECT ?, ? + i * ?, ? + i * ?, 1, NULL, 'Member ' || (i % 50), 'ai_account_changed',
          'ai_account', i % 1000, '=Account ' || (i % 1000),
          '[{"field":"name","old":"Old","new":"New"}]', '', '10.0.0.1', 'bench' FROM n""",
        (count, team, first, step, first, step))
connection.commit()
PY

peak_kib() { sed -nE 's/^VmHWM:\s+([0-9]+) kB/\1/p' "/proc/$service_pid/status"; }

# export FROM TO FORMAT: prints "BYTES SECONDS" of one export read to its end.
export_span() {
  curl -sf -o /dev/null -w '%{size_download} %{time_total}\n' -H "Authorization: Bearer $token" \
    "$base/api/v1/team/events/export?format=$3&from=$1&to=$2"
}

rows=()
for run in "small $small_from $((small_from + 86399)) $SMALL_EVENTS" \
           "large $large_from $((large_from + EVENTS * 20)) $EVENTS"; do
  read -r name from to count <<<"$run"
  for format in csv jsonl; do
    read -r bytes seconds < <(export_span "$from" "$to" "$format")
    rows+=("$name $format $count $bytes $seconds $(peak_kib)")
  done
done

python3 - "${rows[@]}" <<'PY'
import sys
rows = [line.split() for line in sys.argv[1:]]
print("%-8s %-6s %10s %12s %12s %14s" % ("export", "format", "events", "MiB sent", "events/s",
                                         "peak RSS MiB"))
for name, fmt, count, size, seconds, peak in rows:
    print("%-8s %-6s %10d %12.1f %12.0f %14.1f" % (name, fmt, int(count), int(size) / 2**20,
                                                   int(count) / float(seconds), int(peak) / 1024))
growth = (int(rows[-1][5]) - int(rows[1][5])) / 1024
print("goal %-44s %-32s %s" % ("long exports' peak - short ones' <= 16 MiB",
                               "grew %.1f MiB" % growth, "met" if growth <= 16 else "not met"))
PY
