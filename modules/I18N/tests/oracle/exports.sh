#!/usr/bin/env bash
# libzeli18n exports its flat interface and nothing else.
set -euo pipefail
lib="$ZEL_LIB/libzeli18n.so"
want="I18NChangeEncoding I18NPathDecodeRaw I18NPathEncodeRaw I18nCheckEncoding
I18nCheckNormForm I18nCloseModule I18nDecodeRaw I18nDuplicateContext I18nEncodeRaw
I18nInitModule I18nIsPathUtf8Standard I18nIsUtf8Standard I18nMemAlloc I18nMemFree
I18nMemRealloc I18nMemUnmanage I18nNormalize I18nSetLogCb I18nSetLogLevel"
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
expected=$(echo $want | tr ' ' '\n' | sort)
if [ "$got" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$got") || true
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
