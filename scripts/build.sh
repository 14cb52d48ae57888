#!/usr/bin/env bash
# Builds the web client, then every C++ program into build/ (executables in build/bin/).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/compiler-cache.sh

(cd client-web && npm run --silent build)
cmake -S . -B build -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" "${compiler_cache_args[@]}" \
  ${ZEMKO_CMAKE_ARGS:-} >/dev/null
cmake --build build -j"$(nproc)"
