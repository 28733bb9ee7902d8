#!/usr/bin/env bash
# File names as the archive sees them: a sample directory with names in NFC
# and NFD, a name that is not valid UTF-8 and a long name. For each: its
# UTF-16 length, its raw-name marker and its NFC and NFD forms.
set -euo pipefail
build="$1"
dir="$DEMO_DIR/names"
mkdir -p "$dir"
touch "$dir/plain-ascii.txt"
touch "$dir/$(printf 'caf\xc3\xa9')-nfc.txt"                 # é precomposed
touch "$dir/$(printf 'cafe\xcc\x81')-nfd.txt"                # e + combining acute
touch "$dir/$(printf 'r\xe9sum\xe9')-latin1.txt"             # not valid UTF-8
touch "$dir/$(printf '\xf0\x9f\x98\x80')-emoji.txt"           # outside the basic plane
long=""
for _ in $(seq 1 40); do long+="$(printf '\xc3\xa9t\xc3\xa9')"; done
touch "$dir/${long}-long.txt"                                # 209 bytes
echo "names in $dir:"
"$build/bin/zel_i18n_tool" names "$dir"
