# Shared by the service benchmarks: `source "$root/bench/service/common.sh" BUILD_DIR` finds the
# service (BUILD_DIR, else build-service, else build), makes `work` (a temporary folder) and
# `pids` (processes to stop), and stops and removes them at exit, after `stop_extra` when the
# script defines one.

build="${1:-}"
if [[ -z "$build" ]]; then
  build="$root/build-service"
  [[ -x "$build/bin/zemko-service" ]] || build="$root/build"
fi
service="$build/bin/zemko-service"
for tool in wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[[ -x "$service" ]] || { echo "no $service; build first" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if declare -F stop_extra >/dev/null; then stop_extra; fi
  rm -rf "$work"
}
trap cleanup EXIT

source "$root/bench/wrk.sh"

# start_service EXTRA_ARGS...: the service on a SQLite file of its own; its port and address are
# left in $port and $base.
start_service() {
  port="$(free_port)"
  "$service" --listen "127.0.0.1:$port" --db "sqlite:$work/bench.db" "$@" >"$work/service.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q "listening on" "$work/service.log" && break; sleep 0.05; done
  base="http://127.0.0.1:$port"
}

# owner_with_members: registers an owner with 30 members; the owner's token is left in $token.
owner_with_members() {
  token="$(curl -sf -X POST "$base/api/v1/auth/register" -H 'Content-Type: application/json' \
    -d '{"email":"bench@example.com","password":"bench password","display_name":"Bench","company_name":"Bench"}' |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')"
  local rows
  rows="$(python3 -c 'import json; print(json.dumps({"items":[{"display_name":"Member %d"%i} for i in range(30)],"password_mode":"RANDOM"}))')"
  curl -sf -X POST "$base/api/v1/sub-users/batch" -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/json' -d "$rows" >/dev/null
}

# start_static_nginx: Debian's nginx serving $work/nginx/www on loopback, the machine's HTTP
# ceiling; its port is left in $nginx_port.
start_static_nginx() {
  mkdir -p "$work/nginx/www" "$work/nginx/tmp"
  # nginx's workers run as an unprivileged user and must be able to read the files.
  chmod 755 "$work" "$work/nginx" "$work/nginx/www"
  nginx_port="$(free_port)"
  cat >"$work/nginx/static.conf" <<CONF
worker_processes 2;
pid $work/nginx/static.pid;
error_log $work/nginx/static-error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { root $work/nginx/www; default_type application/json; }
  }
}
CONF
  /usr/sbin/nginx -c "$work/nginx/static.conf" -p "$work/nginx" &
  pids+=($!)
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break; sleep 0.05; done
}
