#!/usr/bin/env bash
# Installs the cloud sign-in service's local emulator (npm's firebase-tools) that the account tests run
# against. The install is kept between runs and builds in a cache folder keyed by the version, outside any
# build folder; a second run costs one file test. Prints nothing when the emulator is already there.
#   LUMENVALE_TOOLS_CACHE  where installs are kept (default: $XDG_CACHE_HOME/lumenvale-tools)
# With --bin it installs nothing and prints the emulator's command (exit 1 when it is not installed).
set -euo pipefail

VERSION=15.37.0
CACHE=${LUMENVALE_TOOLS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumenvale-tools}
DIR=$CACHE/firebase-tools-$VERSION
BIN=$DIR/node_modules/.bin/firebase

if [ "${1:-}" = "--bin" ]; then
  [ -x "$BIN" ] && [ -f "$DIR/.complete" ] || exit 1
  echo "$BIN"
  exit 0
fi
if [ -x "$BIN" ] && [ -f "$DIR/.complete" ]; then
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "setup: npm is missing; the sign-in emulator is not installed (its tests will be skipped)" >&2
  exit 0
fi

mkdir -p "$CACHE"
# One installer at a time; a second waits and then finds the install done.
exec 9>"$CACHE/.firebase-tools.lock"
flock 9
if [ -x "$BIN" ] && [ -f "$DIR/.complete" ]; then
  exit 0
fi
echo "setup: installing the sign-in emulator (firebase-tools $VERSION) into $DIR"
rm -rf "$DIR.partial"
mkdir -p "$DIR.partial"
npm install --prefix "$DIR.partial" --no-audit --no-fund --loglevel=error --omit=dev "firebase-tools@$VERSION" >/dev/null
rm -rf "$DIR"
mv "$DIR.partial" "$DIR"
touch "$DIR/.complete"
