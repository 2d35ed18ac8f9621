#!/bin/sh
# Usage: scripts/sanitize.sh [ctest arguments ...]
#   Builds the program and every test with AddressSanitizer and UndefinedBehaviorSanitizer
#   (GCC) in build-asan and runs the whole suite there; arguments go to ctest instead of
#   the whole-suite run (e.g. -R tst_cardstore). A finding stops the test that hit it and
#   fails it.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
# -O1 with line tables: faster to build than RelWithDebInfo, and traces still name lines.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
    -DKELVARK_SANITIZE=ON -DBUILD_SHARED_LIBS=ON -DKELVARK_BUILD_BENCH=OFF -DKELVARK_BUILD_TOOLS=OFF >/dev/null
cmake --build build-asan -j "$jobs"

# The tests' child processes (the program itself in the end-to-end test) inherit these.
# No leak detection: Qt, D-Bus and Mesa keep allocations to the end by design, partly in
# modules unloaded before the report, so their noise cannot be suppressed precisely and a
# broad suppression would hide ours as well. The fuzz targets do detect leaks.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=0:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1"
# As in setup.sh, a test that fails runs once more; a sanitizer's finding fails it both times.
run() { ctest --test-dir build-asan --output-on-failure -j "$(scripts/test-jobs.sh)" --timeout 900 --repeat until-pass:2 "$@"; }
run "$@"
