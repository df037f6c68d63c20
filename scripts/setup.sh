#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages.
# Quick when everything is already there: it only asks dpkg.
set -euo pipefail

packages=(cmake g++ make pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
          libfmt-dev libcurl4-openssl-dev libsdl2-dev libcpp-httplib-dev libcli11-dev curl ca-certificates libssl-dev)
unstable_packages=(qjs-src)

missing=()
for p in "${packages[@]}" "${unstable_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# QuickJS-ng's source package is only in Debian's unstable suite. The suite is
# added with a low pin priority, so nothing is taken from it unless asked for.
need_unstable=0
for p in "${unstable_packages[@]}"; do
  [[ " ${missing[*]} " == *" $p "* ]] && need_unstable=1
done
if [ "$need_unstable" -eq 1 ] && ! grep -rqs 'Suites: unstable' /etc/apt/sources.list.d/ ; then
  $SUDO tee /etc/apt/sources.list.d/debian-unstable.sources >/dev/null <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: unstable
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  $SUDO tee /etc/apt/preferences.d/ostrel-unstable-pin >/dev/null <<'PIN'
Package: *
Pin: release a=unstable
Pin-Priority: 100
PIN
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
regular=()
for p in "${missing[@]}"; do
  [[ " ${unstable_packages[*]} " == *" $p "* ]] || regular+=("$p")
done
[ ${#regular[@]} -eq 0 ] || $SUDO apt-get install -y -q --no-install-recommends "${regular[@]}"
if [ "$need_unstable" -eq 1 ]; then
  $SUDO apt-get install -y -q --no-install-recommends "${unstable_packages[@]/%//unstable}"
fi
