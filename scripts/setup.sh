#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages, and any
# further packages named as arguments (scripts/check-thread-safety.sh asks for clang).
# Quick when everything is already there: it only asks dpkg.
set -euo pipefail

packages=(cmake g++ make pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
          libfmt-dev libcurl4-openssl-dev libsdl2-dev libcpp-httplib-dev libcli11-dev curl ca-certificates openssl libssl-dev
          node-typescript
          "$@")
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
# It is fetched from the mirror this machine already uses for Debian, so that the
# setup works behind whatever mirror or proxy the machine is configured for.

# Prints "own|other URI KEYRING" for each Debian archive source of an apt source
# file ("own": a suite of this machine's release); security archives and sources of
# other distributions' suites are left out. Plain POSIX awk (Debian's is mawk).
debian_sources_in() {
  awk -v codename="$1" -v deb822="$([[ $2 == *.sources ]] && echo 1 || echo 0)" '
    function consider(uri, suites, keyring,   n, i, s, parts) {
      n = split(suites, parts, /[ \t]+/)
      for (i = 1; i <= n; i++) {
        s = parts[i]
        if (s == "" || s ~ /security/) continue
        if (codename != "" && (s == codename || index(s, codename "-") == 1)) print "own", uri, keyring
        else if (s ~ /^(stable|testing|unstable|sid|oldstable|buster|bullseye|bookworm|trixie|forky)(-updates)?$/) print "other", uri, keyring
      }
    }
    function flush(   u) {
      if (is_deb && !disabled && uris != "") { split(uris, u, /[ \t]+/); consider(u[1], suites, keyring) }
      is_deb = 0; disabled = 0; uris = ""; suites = ""; keyring = ""
    }
    deb822 && /^[ \t]*$/ { flush(); next }
    deb822 && /^[ \t]*#/ { next }
    deb822 {
      key = tolower($1); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
      if (key == "types:") is_deb = (value ~ /(^|[ \t])deb([ \t]|$)/)
      else if (key == "uris:") uris = value
      else if (key == "suites:") suites = value
      else if (key == "signed-by:") keyring = value
      else if (key == "enabled:" && tolower(value) == "no") disabled = 1
      next
    }
    $1 == "deb" {
      i = 2; keyring = ""
      if ($2 ~ /^\[/) {
        options = ""
        for (; i <= NF; i++) { options = options " " $i; if ($i ~ /\]$/) { i++; break } }
        if (match(options, /signed-by=[^] \t]+/)) keyring = substr(options, RSTART + 10, RLENGTH - 10)
      }
      consider($i, $(i + 1), keyring)
    }
    END { if (deb822) flush() }
  ' "$2"
}

# "URI KEYRING" of the Debian archive this machine uses: a source of its own release
# first, else any Debian suite's source.
debian_mirror() {
  local codename candidates=() f
  codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && mapfile -t -O "${#candidates[@]}" candidates < <(debian_sources_in "$codename" "$f")
  done
  local line kind
  for kind in own other; do
    for line in "${candidates[@]}"; do
      [ "${line%% *}" = "$kind" ] && { echo "${line#* }"; return 0; }
    done
  done
  return 1
}

need_unstable=0
for p in "${unstable_packages[@]}"; do
  [[ " ${missing[*]} " == *" $p "* ]] && need_unstable=1
done
if [ "$need_unstable" -eq 1 ] && ! grep -rqsE '^(Suites:.*[[:space:]]unstable([[:space:]]|$)|deb .*[[:space:]]unstable[[:space:]])' \
     /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if ! read -r mirror keyring < <(debian_mirror); then
    echo "setup: no Debian archive is configured in /etc/apt/sources.list or /etc/apt/sources.list.d;" >&2
    echo "setup: add one (or an 'unstable' source) and run this again" >&2
    exit 1
  fi
  [ -n "$keyring" ] || keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  echo "setup: adding Debian's unstable suite from $mirror (pin priority 100)"
  $SUDO tee /etc/apt/sources.list.d/debian-unstable.sources >/dev/null <<SRC
Types: deb
URIs: $mirror
Suites: unstable
Components: main
Signed-By: $keyring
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
