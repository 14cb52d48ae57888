#!/usr/bin/env bash
# Installs what building, running and testing need on Debian bookworm: quick when present.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake pkg-config git ca-certificates curl ccache clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-webengine-dev-tools libqt6webenginecore6-bin
  libxkbcommon-dev libgl-dev
  libcurl4-openssl-dev libsodium-dev libzip-dev libbrotli-dev brotli zlib1g-dev nlohmann-json3-dev
  libboost-dev libboost-system-dev libsqlite3-dev libpq-dev libpqxx-dev libssl-dev openssl libicu-dev
  postgresql nginx-light minisign dpkg-dev lintian systemd wrk hyperfine
  nodejs npm chromium xvfb xauth xdotool imagemagick icnsutils fonts-noto-cjk jq
)

missing=()
for package in "${DEBIAN_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$package")
  fi
done
# Node and npm may come from outside Debian's packages; a working pair is good enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for package in "${missing[@]}"; do
    [[ "$package" == nodejs || "$package" == npm ]] || filtered+=("$package")
  done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages: reinstalled only when the lock file changed since the last install.
install_npm() {
  local folder=$1
  [[ -f "$folder/package-lock.json" ]] || return 0
  local stamp="$folder/node_modules/.install-stamp"
  if [[ ! -f "$stamp" || "$folder/package-lock.json" -nt "$stamp" ]]; then
    echo "setup: npm ci in $folder"
    (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
}
install_npm client-web
install_npm e2e
install_npm sdk-tests
