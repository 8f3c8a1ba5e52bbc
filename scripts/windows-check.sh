#!/usr/bin/env bash
# Checks that every source holding code for one system only compiles for Windows x64: the
# launcher is built and tested on Linux, so nothing else ever compiles its Windows branches.
# Syntax only (-fsyntax-only, nothing is linked), with Debian's MinGW-w64 cross compiler against
# Debian's own Qt 6 headers (the Linux ones; Qt has no Windows headers in Debian). Fails when any
# of those sources does not compile; its compiler's words name the place.
#
# The sources are found here, not listed: every .cpp of the launcher (not its Linux-only tests)
# that names a system (Q_OS_*, _WIN32, _WIN64, windows.h, qt_windows.h), and every .cpp that
# includes a header that does (directly or through other headers of the project).
#
# What it takes to get Qt's Linux headers through MinGW-w64:
#   - The compiler's own _WIN32 is enough for Qt's qsystemdetection.h to set Q_OS_WIN; nothing
#     else about the system needs to be told.
#   - -DQT_STATIC: Qt's Linux configuration is a shared one, which on Windows marks every Qt
#     function dllimport, and some inline ones then draw "redeclared without dllimport"
#     warnings. Syntax does not depend on it; it keeps the output to our own code's words.
#   - Every Qt module's folder is on the include path, as CMake puts it for the module's users.
#   - Third-party headers of the project that live in /usr/include (libarchive) are reached
#     through a folder of links to those files alone: /usr/include itself would bring glibc's
#     headers in place of the ones MinGW-w64 lacks, and hide the very faults this looks for. A
#     source with Windows code that comes to include another library's header (curl, OpenSSL,
#     QtKeychain: none does today) needs its header linked there the same way.
#   - QUILLMARSH_VERSION, which CMake defines for the whole library, gets a placeholder (no
#     checked source needs it today; one that includes core/records.h would).
# QUILLMARSH_WINDOWS_CXX names another compiler; QUILLMARSH_WINDOWS_JOBS the parallel jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cxx=${QUILLMARSH_WINDOWS_CXX:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$cxx" >/dev/null; then
  "$root/scripts/install-deps.sh"
fi
command -v "$cxx" >/dev/null || { echo "windows-check: no $cxx (package g++-mingw-w64-x86-64-posix)" >&2; exit 1; }

qt=$( (qtpaths6 --query QT_INSTALL_HEADERS || /usr/lib/qt6/bin/qtpaths6 --query QT_INSTALL_HEADERS) 2>/dev/null) \
  || qt=/usr/include/x86_64-linux-gnu/qt6
[ -f "$qt/QtCore/qglobal.h" ] || { echo "windows-check: no Qt 6 headers at $qt" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/third"
for h in archive.h archive_entry.h; do ln -s "/usr/include/$h" "$work/third/$h"; done

flags=(-std=c++17 -fsyntax-only -Wall -Wextra -DQT_STATIC '-DQUILLMARSH_VERSION="0"' -I"$root" -I"$qt")
for module in "$qt"/Qt*/; do flags+=(-I"$module"); done
flags+=(-isystem "$work/third")

# The launcher's own sources: build trees, hidden folders, and what runs on Linux only (the test
# suites, with their loop mounts and hooks into the C library; the fuzz targets; the benchmarks)
# left out.
mapfile -t sources < <(find . \( -path ./build -o -path './build-*' -o -path './.*' -o -path ./tests -o -path ./fuzz -o -path ./bench \) -prune -o \
                            -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
[ ${#sources[@]} -gt 0 ] || { echo "windows-check: no sources found" >&2; exit 1; }
systemPattern='\b(Q_OS_[A-Z0-9_]+|_WIN32|_WIN64)\b|[<"](qt_)?windows\.h[>"]'
mapfile -t marked < <(grep -lE "$systemPattern" "${sources[@]}" || true)
# Headers that name a system mark every source that includes them, through other headers too.
declare -A isMarked=()
headers=()
for f in "${marked[@]}"; do isMarked[$f]=1; case "$f" in *.h) headers+=("$f") ;; esac; done
while [ ${#headers[@]} -gt 0 ]; do
  h=${headers[0]}
  headers=("${headers[@]:1}")
  while IFS= read -r f; do
    [ -n "$f" ] && [ -z "${isMarked[$f]:-}" ] || continue
    isMarked[$f]=1
    case "$f" in *.h) headers+=("$f") ;; esac
  done < <(grep -lE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$h\"" "${sources[@]}" || true)
done
checked=()
for f in "${!isMarked[@]}"; do
  case "$f" in *.cpp) checked+=("$f") ;; esac
done
[ ${#checked[@]} -gt 0 ] || { echo "windows-check: no source names a system; nothing to check" >&2; exit 1; }
mapfile -t checked < <(printf '%s\n' "${checked[@]}" | sort)

jobs=${QUILLMARSH_WINDOWS_JOBS:-3}
echo "Windows x64 syntax check ($cxx): ${checked[*]}"
export cxx work
printf '%s\n' "${checked[@]}" | xargs -P "$jobs" -I{} sh -c '
  out="$work/$(echo "$1" | tr / _).log"
  if "$cxx" "$@" >"$out" 2>&1; then
    [ -s "$out" ] && cat "$out"
    exit 0
  fi
  cat "$out"
  echo "windows-check: FAILED $1" >&2
  exit 1
' sh {} "${flags[@]}" || { echo "windows-check: some sources do not compile for Windows x64" >&2; exit 1; }
echo "Windows x64 syntax check passed"
