#!/usr/bin/env bash
# Installs the missing Debian packages, builds everything, checks that the Windows-only code
# compiles for Windows x64 (scripts/windows-check.sh) and runs every test with ctest.
# With QUILLMARSH_SANITIZE=1 the same suites run from the sanitizer tree (build-sanitize/,
# AddressSanitizer and UndefinedBehaviorSanitizer, clang), less the ones that cannot run there.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build="$root/build"
exclude=()
if [ -n "${QUILLMARSH_SANITIZE:-}" ]; then
  "$root/scripts/build-sanitized.sh"
  . "$root/scripts/sanitizer-env.sh"
  build="$root/build-sanitize"
  exclude=(--exclude-regex "^(${QM_SANITIZER_EXCLUDE})\$")
  echo "Sanitizer suites: leaving out ${QM_SANITIZER_EXCLUDE//|/, } (web engine; see scripts/sanitizer-env.sh)"
else
  "$root/scripts/build.sh"
  # The Windows branches compile nowhere else: each source with one is checked for Windows x64.
  "$root/scripts/windows-check.sh"
fi
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
# Tests never see the real home folder, and get a private, unlocked Secret Service of their own.
export HOME=$(mktemp -d)
trap 'rm -rf "$HOME"' EXIT
mkdir -p "$HOME/.local/share/keyrings"
cd "$build"
dbus-run-session -- sh -c '
  printf %s "quillmarsh-test-unlock" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  ctest --output-on-failure --parallel "$(nproc)" "$@"
' ctest "${exclude[@]}" "$@"
