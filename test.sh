#!/usr/bin/env bash
# Installs the missing Debian packages, builds everything and runs every test with ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/build.sh"
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
# Tests never see the real home folder, and get a private, unlocked Secret Service of their own.
export HOME=$(mktemp -d)
trap 'rm -rf "$HOME"' EXIT
mkdir -p "$HOME/.local/share/keyrings"
cd "$root/build"
dbus-run-session -- sh -c '
  printf %s "quillmarsh-test-unlock" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  ctest --output-on-failure --parallel "$(nproc)" "$@"
' ctest "$@"
