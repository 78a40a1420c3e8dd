#!/usr/bin/env bash
# Builds the program, converts the shipped samples into build/out/ and back (BMP -> PCX ->
# BMP, PCX -> BMP -> PCX), checks that each came back byte for byte, then runs the
# end-to-end job.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRPLS_SANITIZE=OFF >/dev/null
cmake --build build -j"$(nproc)"

out=build/out
mkdir -p "$out"
# A settings directory of its own: the run neither reads nor changes the user's settings.
export KRPLS_HOME="$PWD/$out/home"
round_trip() {  # sample, intermediate extension
  local name
  name=$(basename "$1")
  rm -f "$out/${name%.*}.$2" "$out/$name"
  build/bin/krpls "$1" "$out/${name%.*}.$2"
  build/bin/krpls "$out/${name%.*}.$2" "$out/$name"
  cmp "$1" "$out/$name"
  echo "$1 -> $out/${name%.*}.$2 -> $out/$name: identical"
}
round_trip samples/krelbo.bmp pcx
round_trip samples/krelbo8.pcx bmp

build/bin/tests_e2e
