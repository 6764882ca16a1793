#!/usr/bin/env bash
# Runs every benchmark binary of a build folder.
set -uo pipefail
BUILD=${1:-build}
export QT_QPA_PLATFORM=offscreen LUMENVALE_FAKE_MEDIA=1 LUMENVALE_STUN_URLS=
for b in "$BUILD"/bin/*bench*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
