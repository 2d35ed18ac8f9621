#!/bin/sh
# Usage: scripts/test-jobs.sh
#   Prints how many tests CTest runs at once: twice the processors, at most 8 (never fewer
#   than the processors). The tests mostly wait for their servers, displays and child
#   programs (their CPU time is about a fifth of their run time), so two processors keep
#   four busy; the cap bounds the servers, displays and sanitizer memory on a large machine.
set -eu
cpus=$(nproc)
jobs=$((cpus * 2))
[ "$jobs" -le 8 ] || jobs=8
[ "$jobs" -ge "$cpus" ] || jobs=$cpus
echo "$jobs"
