#!/usr/bin/env bash
# Sets up what is missing, builds what the run needs (the plug-in, the runner and the network
# example's local server; the tests and benchmarks are built by the commands that use them),
# compiles the TypeScript example, installs the packages example's npm packages, and runs the
# example mods in the runner with the local server on 127.0.0.1:8787 beside them. Extra arguments
# go to 'ostrel-sim run' (for example --seconds 10, --key 30:F5, --watch or --console).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# npm is for the packages example only: without it, that mod reports its missing packages.
command -v npm >/dev/null || bash scripts/setup.sh npm || echo "run-examples: npm could not be installed" >&2
bash scripts/build.sh release ostrel_javascript ostrel-sim network_example_server

# Example mods written in TypeScript are compiled when their sources are newer than what they
# compiled to (their js/ is committed too, so they also run without tsc).
if command -v tsc >/dev/null; then
  for config in examples/mods/*/tsconfig.json; do
    [ -e "$config" ] || continue
    mod=$(dirname "$config")
    if [ ! -e "$mod/js/main.js" ] || [ -n "$(find "$mod/ts" "$config" -newer "$mod/js/main.js" -print -quit)" ]; then
      echo "run-examples: compiling $mod"
      # tsc writes the JavaScript even when it finds type errors: they are shown, and the mod runs.
      tsc -p "$config" || echo "run-examples: tsc found errors in $mod" >&2
    fi
  done
fi

# Mods that list npm packages get them in their own node_modules (again when package.json or the
# lock file changed). Packages' install scripts are not run: a mod's packages are code to load, not
# programs to run on this machine.
for manifest in examples/mods/*/package.json; do
  [ -e "$manifest" ] && command -v npm >/dev/null || continue
  mod=$(dirname "$manifest")
  installed="$mod/node_modules/.package-lock.json"
  if [ ! -e "$installed" ] || [ "$manifest" -nt "$installed" ] || [ "$mod/package-lock.json" -nt "$installed" ]; then
    echo "run-examples: installing the npm packages of $mod"
    (cd "$mod" && if [ -e package-lock.json ]; then npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
                  else npm install --ignore-scripts --no-audit --no-fund --loglevel=error; fi) ||
      echo "run-examples: npm could not install the packages of $mod: its imports will not be found" >&2
  fi
done

build/release/tests/network_example_server 8787 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do  # until it answers (at most 5 s)
  curl -s -o /dev/null http://127.0.0.1:8787/api/status && break
  sleep 0.1
done
if [ $# -eq 0 ]; then set -- --updates 180; fi
build/release/tools/ostrel-sim/ostrel-sim run --mods examples/mods "$@"
