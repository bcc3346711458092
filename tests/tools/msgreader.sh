#!/usr/bin/env bash
# Runs tests/tools/msgreader_dump.js on .msg files (one, or --lines FILE...) with the npm package
# @kenjiuno/msgreader, installed on first use into a cache folder outside
# the repository. Exit 77 when node, npm or the package cannot be had.
set -uo pipefail
cache=${MORVANE_NPM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvane-npm}
here=$(cd "$(dirname "$0")" && pwd)
command -v node >/dev/null 2>&1 || exit 77
if [ ! -f "$cache/node_modules/@kenjiuno/msgreader/package.json" ]; then
  command -v npm >/dev/null 2>&1 || exit 77
  mkdir -p "$cache" || exit 77
  (cd "$cache" && timeout 180 npm install --silent --no-audit --no-fund @kenjiuno/msgreader >/dev/null 2>&1) || exit 77
  [ -f "$cache/node_modules/@kenjiuno/msgreader/package.json" ] || exit 77
fi
NODE_PATH="$cache/node_modules" exec node "$here/msgreader_dump.js" "$@"
