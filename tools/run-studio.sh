#!/usr/bin/env bash
# Starts the studio from the bundle, with the local edge service when it is built. Without a display the
# studio runs under Xvfb.
set -uo pipefail
BUILD=${1:-build}
BUNDLE="$BUILD/bundle"
EDGE="$BUILD/bin/lumenvale-edge"
edge_pid=""
if [ -x "$EDGE" ]; then
  "$EDGE" --port 8787 &
  edge_pid=$!
  echo "run: local edge service on http://127.0.0.1:8787"
fi
cleanup() { [ -n "$edge_pid" ] && kill "$edge_pid" 2>/dev/null; }
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; starting the studio under Xvfb"
  xvfb-run -a -s "-screen 0 1920x1080x24" "$BUNDLE/lumenvale" "$@"
else
  "$BUNDLE/lumenvale" "$@"
fi
