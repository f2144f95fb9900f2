#!/bin/sh
# Kills each of the durable writers 100 times (SIGKILL at a random moment of its write) and
# checks that the target is always the old or the whole new file and that the writer's next run
# leaves no temporary behind. Usage: bench/kill_durable_writers.sh [build folder] [kills]
set -eu
build=${1:-build/default}
kills=${2:-100}
GLYPHORY_KILL_LOOPS=$kills exec "$build/tests/test_export_durablewrite" \
    --gtest_filter='DurableWriters.*'
