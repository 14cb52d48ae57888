#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster for the tests: its own data folder and port on 127.0.0.1.
# Source this file, then call start_test_postgres (exports ZEMKO_TEST_PG_URL) and, at the end,
# stop_test_postgres.

ZEMKO_PG_BIN=${ZEMKO_PG_BIN:-/usr/lib/postgresql/15/bin}

# Runs a command as the cluster's owner: PostgreSQL refuses to run as root.
_pg_as_owner() {
  if [[ $(id -u) -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi
}

_pg_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_test_postgres() {
  ZEMKO_TEST_PG_DIR=$(mktemp -d /tmp/zemko-test-pg-XXXXXX)
  if [[ $(id -u) -eq 0 ]]; then chown postgres: "$ZEMKO_TEST_PG_DIR"; fi
  local data=$ZEMKO_TEST_PG_DIR/data port
  port=$(_pg_free_port)
  _pg_as_owner "$ZEMKO_PG_BIN/initdb" -D "$data" -U postgres --auth=trust --no-locale \
    --encoding=UTF8 >"$ZEMKO_TEST_PG_DIR/initdb.log" 2>&1 || {
    cat "$ZEMKO_TEST_PG_DIR/initdb.log" >&2
    return 1
  }
  # Loopback only; durability is not needed for data that is thrown away.
  _pg_as_owner "$ZEMKO_PG_BIN/pg_ctl" -D "$data" -l "$ZEMKO_TEST_PG_DIR/server.log" -w \
    -o "-h 127.0.0.1 -p $port -k $ZEMKO_TEST_PG_DIR -c max_connections=300 -c fsync=off \
        -c synchronous_commit=off -c full_page_writes=off" start >/dev/null || {
    cat "$ZEMKO_TEST_PG_DIR/server.log" >&2
    return 1
  }
  "$ZEMKO_PG_BIN/createdb" -h 127.0.0.1 -p "$port" -U postgres zemko_test || return 1
  export ZEMKO_TEST_PG_DIR
  export ZEMKO_TEST_PG_URL="postgresql://postgres@127.0.0.1:$port/zemko_test"
  echo "test PostgreSQL on 127.0.0.1:$port ($ZEMKO_TEST_PG_DIR)"
}

stop_test_postgres() {
  [[ -n ${ZEMKO_TEST_PG_DIR:-} && -d $ZEMKO_TEST_PG_DIR ]] || return 0
  _pg_as_owner "$ZEMKO_PG_BIN/pg_ctl" -D "$ZEMKO_TEST_PG_DIR/data" -m fast -w stop >/dev/null
  rm -rf "$ZEMKO_TEST_PG_DIR"
  unset ZEMKO_TEST_PG_DIR ZEMKO_TEST_PG_URL
}
