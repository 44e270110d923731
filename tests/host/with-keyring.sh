#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring, under a
# throwaway HOME, so tests never touch the user's own keyring or data directory.
# With QUORVANT_HOME=<folder> that folder is the HOME instead and is kept (its keyring and
# data survive between runs, as `make run` without a display wants).
# Usage: with-keyring.sh command [args...]
set -euo pipefail
if [ -z "${QUORVANT_KEYRING_SESSION:-}" ]; then
  export QUORVANT_KEYRING_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

if [ -n "${QUORVANT_HOME:-}" ]; then
  mkdir -p "$QUORVANT_HOME"
  scratch=$(cd "$QUORVANT_HOME" && pwd)
  keep=1
else
  scratch=$(mktemp -d /tmp/qv-keyring-home-XXXXXX)
  keep=0
fi
keyring_pid=""
cleanup() {
  if [ -n "$keyring_pid" ]; then kill "$keyring_pid" 2>/dev/null || true; fi
  if [ "$keep" = 0 ]; then rm -rf "$scratch"; else rm -rf "$scratch/run"; fi
}
trap cleanup EXIT
rm -rf "$scratch/run"
mkdir -p "$scratch/data" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run"

# --unlock creates the login keyring with this password and makes it the default collection.
printf 'quorvant-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$scratch/keyring.env" 2>"$scratch/keyring.log" &
keyring_pid=$!
for _ in $(seq 1 50); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done

set +e
"$@"
status=$?
set -e
exit $status
