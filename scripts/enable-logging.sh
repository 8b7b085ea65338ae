#!/usr/bin/env bash
# Switches Vantro's diagnostic log on by naming the error-sink library in the system
# registry store (HKEY_LOCAL_MACHINE\SOFTWARE\Dialbeck\Vantro\ErrorSink, value "Library").
#
#   sudo scripts/enable-logging.sh /usr/local/lib/vantro/libLbErrorSinkLog.so
#
# The store is /etc/vantro/registry (owned by root, read-only to users), or the file named by
# VANTRO_HKLM_FILE for tests and local runs. Other keys already in the store are kept.
set -euo pipefail

library="${1:-}"
if [ -z "$library" ] || [ "${library#/}" = "$library" ]; then
  echo "usage: $0 /absolute/path/to/libLbErrorSinkLog.so" >&2
  exit 2
fi
if [ ! -f "$library" ]; then
  echo "no such library: $library" >&2
  exit 1
fi

store="${VANTRO_HKLM_FILE:-/etc/vantro/registry}"
key='SOFTWARE\Dialbeck\Vantro\ErrorSink'
mkdir -p "$(dirname "$store")"

# Names in the store are %-escaped: bytes up to blank, '%' and DEL.
escape() {
  printf '%s' "$1" | od -An -v -tx1 | tr -s ' \n' '\n\n' | grep -v '^$' | while read -r b; do
    v=$((16#$b))
    if [ "$v" -le 32 ] || [ "$v" -eq 37 ] || [ "$v" -eq 127 ]; then printf '%%%s' "${b^^}"; else printf "\\x$b"; fi
  done
}
# String values are UTF-16LE with their terminating NUL, written as hex.
data=$(printf '%s' "$library" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n')0000
escaped_key=$(escape "$key")

body=$(mktemp)
trap 'rm -f "$body" "$body.new"' EXIT
printf 'VANTRO-REGISTRY 1\n' > "$body"
if [ -f "$store" ]; then
  # Keep every line of the old store except its header, its end line and the sink key's block.
  awk -v key="K $escaped_key" '
    NR == 1 || /^END / { next }
    /^K / { skip = (tolower($0) == tolower(key)) }
    !skip { print }
  ' "$store" >> "$body"
else
  printf 'K \n' >> "$body"
fi
printf 'K %s\nV =Library 1 x%s\n' "$escaped_key" "$data" >> "$body"
read -r crc len < <(cksum < "$body")
cp "$body" "$body.new"
printf 'END %s %s\n' "$crc" "$len" >> "$body.new"
chmod 0644 "$body.new"
mv "$body.new" "$store"
echo "logging enabled: $store names $library"
echo "lines go to standard error, or to the file in VANTRO_LOG_FILE when it is set"
