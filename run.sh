#!/usr/bin/env bash
# Builds everything, starts the team service on SQLite (in var/) and opens the client window;
# the client starts its local gateway itself. Closing the window stops everything.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup.sh
./scripts/build.sh
mkdir -p var

SERVICE_PID=
stop_service() { [[ -n "$SERVICE_PID" ]] && kill "$SERVICE_PID" 2>/dev/null || true; }
trap stop_service EXIT

if [[ -x build/bin/zemko-service ]]; then
  build/bin/zemko-service --listen 127.0.0.1:8787 --db sqlite:var/zemko.db \
    --web-root client-web/dist --public-url http://127.0.0.1:8787 >>var/service.log 2>&1 &
  SERVICE_PID=$!
  echo "run: team service on http://127.0.0.1:8787 (log in var/service.log)"
fi

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display found, so the window runs under Xvfb (a virtual display)"
  xvfb-run -a -s "-screen 0 1600x1000x24" build/bin/zemko-client "$@"
else
  build/bin/zemko-client "$@"
fi
