#!/usr/bin/env bash
# The library exports its flat interface and nothing else.
set -euo pipefail
lib="$1"
want="CDMMCloseModule
CDMMCompressBuffer2Buffer
CDMMDecompressBuffer2Buffer
CDMMSetCodecInfo
CDMMSetLogCb
CDMMSetLogLevel
CDMMSetModeProgressive
CDMM_InitModule"
# (the linker's bounds of the fuzzer's counter sections, in the sanitizer
# tree, are not ours)
got="$(nm -D --defined-only "$lib" | awk '$NF !~ /^__(start|stop)___sancov_/ { print $NF }' | sort)"
if [ "$got" != "$want" ]; then
  echo "exports of $lib differ from the flat interface:"
  diff <(echo "$want") <(echo "$got") || true
  exit 1
fi
echo "exports: $(echo "$got" | wc -l) symbols, all of the flat interface"
