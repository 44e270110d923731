#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb server on a free display (1280x800x24).
# Usage: with-xvfb.sh command [args...]
set -euo pipefail
fifo_dir=$(mktemp -d /tmp/qv-xvfb-XXXXXX)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$fifo_dir"
}
trap cleanup EXIT
# -displayfd: the server picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fifo_dir/display" 2>"$fifo_dir/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$fifo_dir/display" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then cat "$fifo_dir/xvfb.log" >&2; exit 1; fi
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$fifo_dir/display")"
unset WAYLAND_DISPLAY
set +e
"$@"
status=$?
set -e
exit $status
