#!/usr/bin/env bash
# Installs what is missing, then configures and builds the sanitizer tree build-sanitize/: the
# library, the test suites that can run under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the fuzz targets, all with clang (one build serves both the suites and the fuzzers).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/sanitizer-env.sh"
"$root/scripts/install-deps.sh"
build="$root/build-sanitize"
if [ ! -f "$build/CMakeCache.txt" ]; then
  # -O1 and line tables only: fast enough to build on two cores, and stack traces still name
  # file and line. Benchmarks are not part of this run.
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DQUILLMARSH_SANITIZE=ON -DQUILLMARSH_FUZZ=ON -DQUILLMARSH_BENCH=OFF
fi
# Only what this run executes: every suite but the ones left out, and the fuzz targets.
targets=(quillmarsh_test_jars quillmarsh_fuzzers)
for src in "$root"/tests/*/tst_*.cpp; do
  name=$(basename "$src" .cpp)
  [[ "$name" =~ ^(${QM_SANITIZER_EXCLUDE})$ ]] || targets+=("$name")
done
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"
