# Shell helper for tests: source it, then
#   edge_start [OPTION VALUE]...   starts lumenvale-edge on a free loopback port; sets EDGE_URL and EDGE_PID
#   edge_stop                      stops it and removes its data folder
# The program is $LUMENVALE_EDGE_PROGRAM, else $LV_BUILD_DIR/bin/lumenvale-edge.
edge_start() {
  local program=${LUMENVALE_EDGE_PROGRAM:-${LV_BUILD_DIR:-build}/bin/lumenvale-edge}
  EDGE_DATA=$(mktemp -d)
  EDGE_OUT="$EDGE_DATA/stdout"
  "$program" --listen 127.0.0.1:0 --data "$EDGE_DATA" "$@" >"$EDGE_OUT" &
  EDGE_PID=$!
  local i
  for i in $(seq 1 200); do
    EDGE_URL=$(sed -n 's/^lumenvale-edge: listening on \(http:[^ ]*\)$/\1/p' "$EDGE_OUT")
    [ -n "$EDGE_URL" ] && return 0
    kill -0 "$EDGE_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "edge_start: lumenvale-edge did not come up" >&2
  edge_stop
  return 1
}

edge_stop() {
  if [ -n "${EDGE_PID:-}" ]; then
    kill -TERM "$EDGE_PID" 2>/dev/null
    wait "$EDGE_PID" 2>/dev/null
  fi
  [ -n "${EDGE_DATA:-}" ] && rm -rf "$EDGE_DATA"
  EDGE_PID="" EDGE_URL="" EDGE_DATA=""
}
