#!/usr/bin/env bash
# Builds the service, the gateway and the host's bridge-argument reader with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, together with the libFuzzer harnesses, into build-asan/
# (harnesses in build-asan/fuzz/).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/compiler-cache.sh

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DZEMKO_WITH_HOST=OFF -DZEMKO_SANITIZE=ON -DZEMKO_WITH_FUZZERS=ON \
  "${compiler_cache_args[@]}" ${ZEMKO_CMAKE_ARGS:-} >/dev/null
cmake --build build-asan -j"$(nproc)"
