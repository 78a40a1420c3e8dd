#!/usr/bin/env bash
# Installs what is missing (scripts/install-deps.sh test), builds build/ with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test, then says how many
# oracle tests were skipped and for which missing tools.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test ||
  echo "test.sh: not everything could be installed; tests that need a missing tool are skipped" >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug -DKRPLS_SANITIZE=ON >/dev/null
cmake --build build -j"$(nproc)"
junit=build/Testing/results.xml
status=0
ctest --test-dir build --output-on-failure -j"$(nproc)" --output-junit "$PWD/$junit" || status=$?

# One line per skipped test: its name and the first tool it said it needs.
skipped=$(awk '
  /<testcase / { name = $0; sub(/.*name="/, "", name); sub(/".*/, "", name)
                 notrun = ($0 ~ /status="notrun"/); reason = "" }
  notrun && reason == "" && match($0, /needs [^,]*, which is not installed/) {
    reason = substr($0, RSTART + 6, RLENGTH - 30) }
  /<\/testcase>/ && notrun { print name " " (reason == "" ? "?" : reason); notrun = 0 }
' "$junit")
if [[ -n $skipped ]]; then
  echo "$(wc -l <<<"$skipped") oracle tests skipped; missing tools (tests):"
  awk '{ print $2 }' <<<"$skipped" | sort | uniq -c | awk '{ print "  " $2 " (" $1 ")" }'
  echo "scripts/install-deps.sh test installs them."
else
  echo "no test skipped"
fi
exit "$status"
