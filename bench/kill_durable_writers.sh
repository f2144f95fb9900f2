#!/bin/sh
# Kills each of the eight durable writers 100 times (SIGKILL at a random moment of its write)
# and checks that the target is always the old or the whole new file and that the writer's next
# run leaves no temporary behind. The writers run side by side, one program each.
# Usage: bench/kill_durable_writers.sh [build folder] [kills]
set -u
build=${1:-build/default}
kills=${2:-100}
status=0
pids=""
for writer in mix tapReduced joiner sourceCopy normalizer writerHalf stitch savedExport; do
    GLYPHORY_KILL_LOOPS=$kills GLYPHORY_KILL_ONLY=$writer "$build/tests/test_export_durablewrite" \
        --gtest_filter='DurableWriters.*' > "${TMPDIR:-/tmp}/kill-$writer.log" 2>&1 &
    pids="$pids $!"
done
for pid in $pids; do
    wait "$pid" || status=1
done
for writer in mix tapReduced joiner sourceCopy normalizer writerHalf stitch savedExport; do
    grep -E "kills|Failure|FAILED  \]" "${TMPDIR:-/tmp}/kill-$writer.log"
done
exit $status
