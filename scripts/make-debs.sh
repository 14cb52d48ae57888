#!/usr/bin/env bash
# make-debs.sh BUILD_DIR OUT_DIR: the Debian packages of an existing build (its programs already
# built): the service's web client for its own origin, then one package per program with CPack.
set -euo pipefail
build_dir="$1" out_dir="$2"
cmake --build "$build_dir" --target zemko_service_web >/dev/null
mkdir -p "$out_dir"
(cd "$build_dir" && cpack -G DEB -B "$out_dir" >/dev/null)
rm -rf "$out_dir/_CPack_Packages"
ls "$out_dir"/*.deb
