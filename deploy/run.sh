#!/usr/bin/env bash
# Two zemko-service instances on loopback behind Debian's nginx, sharing one PostgreSQL.
#   deploy/run.sh [postgresql://USER@HOST:PORT/DATABASE]
# Without a database URL it starts a throwaway PostgreSQL 15 cluster for the demonstration.
# Ctrl-C stops everything it started.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SERVICE_BIN=${ZEMKO_SERVICE_BIN:-$ROOT/build/bin/zemko-service}
LISTEN=${ZEMKO_DEPLOY_LISTEN:-127.0.0.1:8790}
INSTANCES=(${ZEMKO_DEPLOY_INSTANCES:-127.0.0.1:8791 127.0.0.1:8792})
DB=${1:-${ZEMKO_SERVICE_DB:-}}
RUN=$(mktemp -d /tmp/zemko-deploy-XXXXXX)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if declare -F stop_test_postgres >/dev/null; then stop_test_postgres; fi
  rm -rf "$RUN"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [[ -z $DB ]]; then
  source "$ROOT/scripts/test-postgres.sh"
  start_test_postgres
  DB=$ZEMKO_TEST_PG_URL
fi

# The first instance migrates the schema; the second waits for the same lock and finds it done.
for i in "${!INSTANCES[@]}"; do
  ZEMKO_SERVICE_DB=$DB "$SERVICE_BIN" --listen "${INSTANCES[$i]}" \
    --public-url "http://$LISTEN" --trusted-proxies 127.0.0.1 >"$RUN/instance-$i.log" 2>&1 &
  pids+=($!)
done
for i in "${!INSTANCES[@]}"; do
  until grep -q "listening on" "$RUN/instance-$i.log"; do
    kill -0 "${pids[$i]}" 2>/dev/null || { cat "$RUN/instance-$i.log" >&2; exit 1; }
    sleep 0.1
  done
done

mkdir -p "$RUN/nginx"
sed -e "s|@PREFIX@|$RUN/nginx|g" -e "s|@LISTEN@|$LISTEN|g" \
  -e "s|@INSTANCE_A@|${INSTANCES[0]}|g" -e "s|@INSTANCE_B@|${INSTANCES[1]}|g" \
  "$ROOT/deploy/nginx.conf.template" >"$RUN/nginx/nginx.conf"
/usr/sbin/nginx -q -p "$RUN/nginx" -c "$RUN/nginx/nginx.conf" &
pids+=($!)

echo "zemko-service on http://$LISTEN (instances ${INSTANCES[*]}); logs in $RUN; Ctrl-C stops"
wait -n "${pids[@]}"
