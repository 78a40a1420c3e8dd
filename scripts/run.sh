#!/usr/bin/env bash
# Installs what is missing (scripts/install-deps.sh build), builds the program and its
# tools krpls-dde and krpls-clip in build-release/ (apart from the sanitizer build of
# scripts/test.sh in build/), converts the shipped samples into build-release/out/ and
# back (BMP -> PCX -> BMP, PCX -> BMP -> PCX), checks that each came back byte for byte,
# then runs the end-to-end job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build || echo "run.sh: not everything could be installed" >&2
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRPLS_SANITIZE=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target krpls krpls-dde krpls-clip tests_e2e

bin=build-release/bin
out=build-release/out
mkdir -p "$out"
# A settings directory of its own: the run neither reads nor changes the user's settings.
export KRPLS_HOME="$PWD/$out/home"
round_trip() {  # sample, intermediate extension
  local name
  name=$(basename "$1")
  rm -f "$out/${name%.*}.$2" "$out/$name"
  "$bin/krpls" "$1" "$out/${name%.*}.$2"
  "$bin/krpls" "$out/${name%.*}.$2" "$out/$name"
  cmp "$1" "$out/$name"
  echo "$1 -> $out/${name%.*}.$2 -> $out/$name: identical"
}
round_trip samples/krelbo.bmp pcx
round_trip samples/krelbo8.pcx bmp

"$bin/tests_e2e"
