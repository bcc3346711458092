#!/usr/bin/env bash
# Prints the folder of an npm package the tests run as an oracle, installing
# it on first use into a cache folder outside the repository. Exit 77 when
# node, npm or the package cannot be had.
#   tests/tools/npm_package.sh @hiraokahypertools/pst-extractor
set -uo pipefail
package=$1
cache=${MORVANE_NPM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvane-npm}
command -v node >/dev/null 2>&1 || exit 77
if [ ! -f "$cache/node_modules/$package/package.json" ]; then
  command -v npm >/dev/null 2>&1 || exit 77
  mkdir -p "$cache" || exit 77
  (cd "$cache" && timeout 180 npm install --silent --no-audit --no-fund "$package" >/dev/null 2>&1) || exit 77
  [ -f "$cache/node_modules/$package/package.json" ] || exit 77
fi
echo "$cache/node_modules/$package"
