#!/usr/bin/env bash
# The names demo step runs on names read back from a real directory, and
# every name restores from its tagged form to the same bytes.
set -euo pipefail
DEMO_DIR="$(mktemp -d /tmp/zel-i18n-demo.XXXXXX)"
export DEMO_DIR
trap 'rm -rf "$DEMO_DIR"' EXIT
out=$(bash "$ZEL_SRC/tools/demo.d/10-names.sh" "$(dirname "$ZEL_BIN")")
echo "$out"
n=$(grep -c 'restores to the same bytes' <<<"$out")
markers=$(grep -o 'raw-name marker [0-9]' <<<"$out" | sort | uniq -c | tr -s ' ')
echo "$markers"
[ "$n" -eq 6 ] && grep -q '1 raw-name marker 1' <<<"$markers" && grep -q '1 raw-name marker 2' <<<"$markers"
