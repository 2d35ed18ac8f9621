#!/bin/sh
# Usage: scripts/fuzz.sh [seconds per target] [target ...]
#   Builds the libFuzzer targets of fuzz/ with clang in build-fuzz and runs each target
#   (default: all) for the given time (default 60 s), starting from its seeds in
#   fuzz/corpus/<target>, with the format's tokens from fuzz/dictionaries/<target>.dict.
#   Inputs that reach new code collect in build-fuzz/corpus/<target> (the seeds in the
#   repository stay as they are); a crashing input is kept in build-fuzz/findings/<target>/
#   and the script ends with status 1.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-$(ls fuzz/corpus)}

clang=${CLANGXX:-}
if [ -z "$clang" ]; then
    for candidate in clang++ clang++-16 clang++-15 clang++-14; do
        if command -v "$candidate" >/dev/null 2>&1; then clang=$candidate; break; fi
    done
fi
[ -n "$clang" ] || { echo "fuzz.sh: clang++ is needed (apt-get install clang)" >&2; exit 2; }

# The compiler is chosen once per build folder (CMake starts over when it changes).
compiler=""
[ -f build-fuzz/CMakeCache.txt ] || compiler="-DCMAKE_CXX_COMPILER=$clang"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $compiler \
    -DKELVARK_BUILD_FUZZ=ON -DKELVARK_BUILD_TESTS=OFF -DKELVARK_BUILD_BENCH=OFF -DKELVARK_BUILD_TOOLS=OFF >/dev/null
cmake --build build-fuzz -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target fuzzers

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
status=0
for name in $targets; do
    echo "== $name: ${seconds} s"
    mkdir -p "build-fuzz/corpus/$name" "build-fuzz/findings/$name"
    # Outside data is limited far above real use, not to 64 KiB; longer inputs only slow
    # the search without reaching other code.
    dictionary=""
    [ -f "fuzz/dictionaries/$name.dict" ] && dictionary="-dict=fuzz/dictionaries/$name.dict"
    # shellcheck disable=SC2086
    if ! "build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 $dictionary \
        -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$name/" \
        "build-fuzz/corpus/$name" "fuzz/corpus/$name" 2>"build-fuzz/findings/$name.log"; then
        status=1
        tail -n 60 "build-fuzz/findings/$name.log" >&2
    fi
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "build-fuzz/findings/$name.log" || true
done
exit $status
