#!/usr/bin/env bash
# Runs every fuzz target of the sanitizer tree on its seed corpus for a fixed time.
#   fuzz/run.sh [seconds per target, default 30] [target name ...]
# New inputs go to a scratch corpus, so the seeds in the tree stay as they are; a crash, a
# sanitizer report, a leak or a timeout stops with a non-zero exit and the report printed, and
# the input that caused it is kept under build-sanitize/fuzz-artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/sanitizer-env.sh"
seconds=${1:-30}
shift || true
build="$root/build-sanitize"
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The fuzzed code never sees the real home or a real keyring.
export HOME="$scratch/home" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for src in "$root"/fuzz/fuzz_*.cpp; do names+=("$(basename "$src" .cpp)"); done
fi

failed=()
for name in "${names[@]}"; do
  exe="$build/fuzz/$name"
  seeds="$root/fuzz/corpus/${name#fuzz_}"
  [ -x "$exe" ] || { echo "fuzz: $name is not built (scripts/build-sanitized.sh)"; exit 2; }
  dict=()
  case "$name" in
    fuzz_loader_maven) dict=(-dict="$root/fuzz/xml.dict") ;;
    fuzz_zip_archive) ;;
    *) dict=(-dict="$root/fuzz/json.dict") ;;
  esac
  mkdir -p "$scratch/$name"
  log="$artifacts/$name.log"
  printf 'fuzz: %-26s %ss ... ' "$name" "$seconds"
  if "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=65536 \
       -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "${dict[@]}" \
       "$scratch/$name" "$seeds" >"$log" 2>&1; then
    echo "ok ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?') runs)"
  else
    echo "FAILED"
    grep -nE 'ERROR: |runtime error:|SUMMARY: ' "$log" | head -5 || true
    echo "----- last lines of $log"
    tail -n 60 "$log"
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (inputs in $artifacts)"
  exit 1
fi
echo "fuzz: all ${#names[@]} targets ran ${seconds}s each without a report"
