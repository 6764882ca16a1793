#!/usr/bin/env bash
# Starts the studio from the bundle. The local edge service is started beside it when the studio's edge
# address is on this machine and nothing listens there yet, and stopped when the studio exits (an edge that
# was already running is left alone, so a second studio can join the first one's rooms). Without a display
# the studio runs under Xvfb.
set -uo pipefail
BUILD=${1:-build}
shift || true
BUNDLE="$BUILD/bundle"
EDGE="$BUNDLE/lumenvale-edge"

# The edge address the studio uses: LUMENVALE_EDGE_URL, else the local default.
edge_url=${LUMENVALE_EDGE_URL:-http://127.0.0.1:8787}
edge_host="" edge_port=""
if [[ $edge_url =~ ^http://(127\.0\.0\.1|localhost)(:([0-9]+))?/?$ ]]; then
  edge_host=${BASH_REMATCH[1]}
  edge_port=${BASH_REMATCH[3]:-80}
  [ "$edge_host" = localhost ] && edge_host=127.0.0.1
fi

listening() { (exec 3<>"/dev/tcp/$edge_host/$edge_port") 2>/dev/null; }

edge_pid=""
cleanup() {
  if [ -n "$edge_pid" ]; then
    kill -TERM "$edge_pid" 2>/dev/null
    wait "$edge_pid" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -n "$edge_host" ] && [ -x "$EDGE" ]; then
  if listening; then
    echo "run: an edge service already answers on $edge_host:$edge_port; using it"
  else
    # Transcription checks ID tokens with the studio's sign-in service, when the environment names one.
    signin=()
    if [ -n "${LUMENVALE_CLOUD_AUTH_URL:-}" ]; then
      signin=(--signin-url "$LUMENVALE_CLOUD_AUTH_URL" --signin-api-key "${LUMENVALE_CLOUD_API_KEY:-}")
    fi
    "$EDGE" --listen "$edge_host:$edge_port" --data "$BUILD/edge-data" "${signin[@]}" &
    edge_pid=$!
    for _ in $(seq 1 100); do
      listening && break
      kill -0 "$edge_pid" 2>/dev/null || { echo "run: the edge service did not start" >&2; edge_pid=""; break; }
      sleep 0.05
    done
  fi
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; starting the studio under Xvfb"
  xvfb-run -a -s "-screen 0 1920x1080x24" "$BUNDLE/lumenvale" "$@"
else
  "$BUNDLE/lumenvale" "$@"
fi
