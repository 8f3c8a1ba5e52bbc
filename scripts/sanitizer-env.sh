# Sourced by the scripts that build or run the sanitizer tree: what it leaves out and how the
# sanitizers report.

# Suites left out of the sanitizer run, by name, each for its reason:
#  tst_window, tst_qml    load the web engine (Chromium) into the test process; its own
#                         allocator and sandbox do not run under AddressSanitizer.
#  tst_startup            runs the windowed program, which loads the web engine.
#  tst_backend_instance   runs the windowed program as a second instance (web engine).
QM_SANITIZER_EXCLUDE='tst_window|tst_qml|tst_startup|tst_backend_instance'

qm_sanitizer_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Any report ends the program with a failure: UBSan does not go on after the first, and the
# leak check at exit reports everything not suppressed. Suppressions are for Qt and the system
# libraries below it only (see the file for each one's reason).
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_init_order=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$qm_sanitizer_root/scripts/lsan.supp:print_suppressions=0"
if command -v llvm-symbolizer-14 >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer-14)
elif [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
