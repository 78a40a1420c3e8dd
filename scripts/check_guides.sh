#!/usr/bin/env bash
# Checks that ARCHITECTURE.md and the folder guides (<folder>/README.md) name only files
# and folders that exist. A name in backticks that looks like a path (`dir/file.ext`,
# `file.cpp`, `dir/`) is looked up beside the guide first, then from the top of the tree.
# Names with a placeholder or a pattern (`<family>`, `*.ui`) and build outputs are left out.
#
#   scripts/check_guides.sh [TOP]   check the guides under TOP (default: this tree)
#   scripts/check_guides.sh --self-test
#
# Exits 1 and prints "GUIDE: NAME" for each name that does not exist.
set -euo pipefail

# Extensions of the files the guides point at; upper-case names (generated run-time data
# such as DAD.RES) are left out on purpose.
readonly extensions='h|cpp|c|sh|py|txt|ui|md|ps|frg|cmake|json|set'

guides_of() {
  local top=$1
  [[ -f $top/ARCHITECTURE.md ]] && echo "$top/ARCHITECTURE.md"
  find "$top" -mindepth 2 -name README.md -not -path '*/build*' -not -path '*/.git/*' \
    -not -path '*/tests/*' | sort
}

# The path-like names in backticks of one guide, one a line.
names_of() {
  grep -o '`[^`]*`' "$1" | tr -d '`' |
    grep -E "^[A-Za-z0-9_./-]+$" |
    grep -E "(^|/)[A-Za-z0-9_.-]+\.($extensions)$|^[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]+)*/$" |
    grep -vE '^(build|build-[a-z]+)/|^\.\./|^/' | sort -u || true
}

check() {
  local top=$1 guide dir name missing=0
  while read -r guide; do
    dir=$(dirname "$guide")
    while read -r name; do
      [[ -z $name ]] && continue
      [[ -e $dir/$name || -e $top/$name ]] && continue
      echo "${guide#"$top"/}: $name"
      missing=$((missing + 1))
    done < <(names_of "$guide")
  done < <(guides_of "$top")
  if ((missing > 0)); then
    echo "the guides name $missing files that do not exist" >&2
    return 1
  fi
}

# A small tree with one good and one broken name in each kind of guide: the check must
# name exactly the broken ones, and pass once they exist.
self_test() {
  local tree out
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' RETURN
  mkdir -p "$tree/lib/sub"
  touch "$tree/lib/kept.h" "$tree/lib/sub/deep.cpp"
  printf 'See `lib/kept.h`, `lib/gone.h`, `lib/` and `DAD.RES` in `<family>/x.h`.\n' \
    >"$tree/ARCHITECTURE.md"
  printf 'Here `kept.h`, `sub/deep.cpp` and `lost.cpp`; `lib::Name` is no file.\n' \
    >"$tree/lib/README.md"
  if out=$(check "$tree" 2>/dev/null); then
    echo "self-test: a guide with broken names passed" >&2
    return 1
  fi
  local want=$'ARCHITECTURE.md: lib/gone.h\nlib/README.md: lost.cpp'
  if [[ $out != "$want" ]]; then
    printf 'self-test: expected\n%s\ngot\n%s\n' "$want" "$out" >&2
    return 1
  fi
  touch "$tree/lib/gone.h" "$tree/lib/lost.cpp"
  if ! out=$(check "$tree" 2>&1); then
    printf 'self-test: names that exist were reported:\n%s\n' "$out" >&2
    return 1
  fi
  echo "self-test passed"
}

if [[ ${1:-} == --self-test ]]; then
  self_test
  exit
fi
top=$(cd "${1:-$(dirname "$0")/..}" && pwd)
check "$top"
