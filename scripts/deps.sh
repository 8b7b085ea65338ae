#!/usr/bin/env bash
# Installs the Debian packages that are missing, and nothing else.
#   deps.sh build   what building and running the phone needs (scripts/packages/build*.txt)
#   deps.sh test    that and what the tests need (scripts/packages/test*.txt)
# Packages that bring a service (kamailio, coturn, stun-server) are installed with their
# services kept from starting: the tests start their own copies on ports they pick.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=${1:-build}
lists=("$here"/packages/build*.txt)
[ "$mode" = test ] && lists+=("$here"/packages/test*.txt)

pkgs=()
while read -r p; do
  [ -n "$p" ] && pkgs+=("$p")
done < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "${lists[@]}" | sort -u)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# Written by the Vantro dependency script while it installs.\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  made_policy=1
fi
cleanup() { if [ "$made_policy" = 1 ]; then $SUDO rm -f "$policy"; fi; }
trap cleanup EXIT
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
