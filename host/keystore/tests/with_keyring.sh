#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked Secret Service keyring.
set -euo pipefail
export HOME=$(mktemp -d /tmp/velmora-keyring-home-XXXXXX)
trap 'rm -rf "$HOME"' EXIT
export XDG_DATA_HOME=$HOME/.local/share XDG_RUNTIME_DIR=$HOME/run
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- bash -c '
  eval "$(printf velmora-test | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  "$@"
  status=$?
  [[ -n ${GNOME_KEYRING_PID:-} ]] && kill "$GNOME_KEYRING_PID" 2>/dev/null
  exit $status
' with-keyring "$@"
