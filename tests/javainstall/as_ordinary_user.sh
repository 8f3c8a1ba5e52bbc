#!/bin/sh
# Runs the given test binary with its arguments as an ordinary user. Run by root, it switches
# to "nobody" with a private home; run by anyone else it just runs. Exits 77 (skipped) when
# the binary cannot be reached by that user.
set -u
if [ "$(id -u)" -ne 0 ]; then
    exec "$@"
fi
if ! command -v setpriv >/dev/null 2>&1; then
    echo "setpriv is missing: skipped"; exit 77
fi
user_home=$(mktemp -d)
trap 'rm -rf "$user_home"' EXIT
chown 65534:65534 "$user_home"
if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$1"; then
    echo "the test binary is not reachable by an ordinary user: skipped"; exit 77
fi
setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$user_home" TMPDIR="$user_home" "$@"
