#!/usr/bin/env bash
# Two zemko-service instances on loopback behind Debian's nginx, sharing one PostgreSQL.
#   deploy/run.sh [postgresql://USER@HOST:PORT/DATABASE]
# Without a database URL it starts a throwaway PostgreSQL 15 cluster for the demonstration.
# When one instance ends, nginx routes around it and the demo keeps serving; Ctrl-C (or SIGTERM)
# stops everything it started.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SERVICE_BIN=${ZEMKO_SERVICE_BIN:-$ROOT/build/bin/zemko-service}
LISTEN=${ZEMKO_DEPLOY_LISTEN:-127.0.0.1:8790}
INSTANCES=(${ZEMKO_DEPLOY_INSTANCES:-127.0.0.1:8791 127.0.0.1:8792})
DB=${1:-${ZEMKO_SERVICE_DB:-}}
RUN=$(mktemp -d /tmp/zemko-deploy-XXXXXX)
pids=()
names=()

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
  names+=("instance ${INSTANCES[$i]} (pid $!)")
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
names+=("nginx on $LISTEN (pid $!)")
until (exec 3<>"/dev/tcp/${LISTEN%:*}/${LISTEN##*:}") 2>/dev/null; do
  kill -0 "${pids[-1]}" 2>/dev/null || { echo "nginx did not start" >&2; exit 1; }
  sleep 0.1
done

echo "zemko-service on http://$LISTEN (${names[*]:0:${#INSTANCES[@]}}); logs in $RUN; Ctrl-C stops"
# An instance that ends is reported and left out: nginx routes around it, so the demo goes on
# serving with the others. Without nginx nothing can be served any more.
running=("${pids[@]}")
while ((${#running[@]})); do
  ended=""
  status=0
  wait -n -p ended "${running[@]}" || status=$?
  [[ -n $ended ]] || continue
  for i in "${!pids[@]}"; do
    [[ ${pids[$i]} == "$ended" ]] || continue
    echo "${names[$i]} ended with status $status" >&2
    if ((i == ${#INSTANCES[@]})); then exit 1; fi
  done
  remaining=()
  for pid in "${running[@]}"; do [[ $pid == "$ended" ]] || remaining+=("$pid"); done
  running=("${remaining[@]}")
  echo "nginx goes on serving with $((${#running[@]} - 1)) instance(s) left" >&2
done
