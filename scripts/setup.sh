#!/bin/sh
# Usage: scripts/setup.sh run|test
#   run   install what is needed, build, start the program
#   test  install what is needed, build from scratch, run every test
set -eu
cd "$(dirname "$0")/.."
mode=${1:-}
case "$mode" in run|test) ;; *) echo "usage: $0 run|test" >&2; exit 2 ;; esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
packages=$(sed -e 's/#.*//' scripts/debian-packages.txt | tr -s ' \n' ' ')
$sudo apt-get update -q
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q $packages

jobs=$(nproc)
if [ "$mode" = test ]; then
    rm -rf build
    # Line tables only (-g1): a failing test's trace still names files and lines, and the
    # build compiles about a fifth faster than with full debug information. No test runs
    # the benchmarks, so they are left out here.
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
        -DKELVARK_BUILD_BENCH=OFF
    cmake --build build -j "$jobs"
    # A test that fails runs once more (its first output stays in the log): the suite drives
    # real X programs, servers and keyrings, and one that loses a race on a loaded machine
    # should not fail a run; a test that fails twice does.
    ctest --test-dir build --output-on-failure -j "$(scripts/test-jobs.sh)" --timeout 600 --repeat until-pass:2
else
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARK_BUILD_TESTS=OFF -DKELVARK_BUILD_BENCH=OFF
    cmake --build build -j "$jobs"
    exec ./build/src/app/program/quillmere-english
fi
