#!/bin/bash
# Kills the lesson writers with SIGKILL at random moments, many times over, and checks what the
# next run of each leaves: no temporary of any writer (a `find` over every folder involved), the
# lesson still loading, and after the moves every lesson byte for byte as before (sha256).
#   save    kills of a bundle save (the bundle tests' saving child), each followed by a title update
#   title   kills of a title update (the bundle tests' updating child), each followed by one
#   move    kills of `glyphoryctl storage move`, then the move run to its end
#   render  kills of `glyphoryctl render`, then a whole render
# Usage: bench/kill_loops.sh [build folder] [save kills] [title kills] [move kills] [render kills]
# (300 300 50 30 by default; it takes some minutes). Exits 1 on any failure.
set -u
build=$(realpath "${1:-build/default}")
saves=${2:-300}
titles=${3:-300}
moves=${4:-50}
renders=${5:-30}
ctl=$build/tools/glyphoryctl
bundleTests=$build/tests/test_core_bundle
for program in "$ctl" "$bundleTests"; do
    [ -x "$program" ] || { echo "missing $program (build it first)"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kill-loops.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Settings, caches and data of every run stay inside the work folder.
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export HOME=$work/home TMPDIR=$work/tmp QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CONFIG_HOME/app.glyphory.studio" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$HOME" "$TMPDIR"
status=0
fail() {
    echo "FAILED: $*"
    status=1
}

# Every writer's temporary: atomic writes (".<name>.tmp-…"), a bundle save's ".saving…" files,
# the move's ".migration-…" items, normalised narration in the making, export copies and
# render work folders.
temporaries() {
    find "$@" \( -name '*.tmp-*' -o -name '.saving*' -o -name '.migration-*' -o -name 'normalizing-*' \
        -o -name '.spv-copy-*' -o -name '.mac-render-*' \) -print 2>/dev/null
}

# A random pause of 0 to $1 milliseconds.
pause() {
    sleep "$(awk -v max="$1" -v seed="$RANDOM" 'BEGIN { srand(seed); printf "%.3f", rand() * max / 1000 }')"
}

# Starts a looping child, waits for its first finished write, kills it a random moment later.
killLoopingChild() {
    local out=$work/child.out
    : > "$out"
    "$bundleTests" "$1" "$2" > "$out" 2>/dev/null &
    local pid=$!
    while [ ! -s "$out" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.005; done
    pause "$3"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}

# --- bundle saves and title updates ---------------------------------------------------------
bundle=$("$ctl" bundle-create "$work/lessons" Crash 2>/dev/null) || { echo "bundle-create failed"; exit 1; }
killedWith=0
for kind in save title; do
    count=$saves
    loop=--save-loop
    if [ $kind = title ]; then
        count=$titles
        loop=--update-loop
    fi
    for ((round = 0; round < count; round++)); do
        killLoopingChild $loop "$bundle" 40
        [ -n "$(temporaries "$bundle")" ] && killedWith=$((killedWith + 1))
        "$ctl" bundle-set-title "$bundle" "after $round" > /dev/null || fail "$kind $round: title update"
        "$ctl" bundle-load "$bundle" > /dev/null || fail "$kind $round: the lesson does not load"
        left=$(temporaries "$bundle")
        [ -z "$left" ] || fail "$kind $round: left after the next update: $left"
    done
    echo "$kind: $count kills, $killedWith left temporaries that the next update removed"
    killedWith=0
done

# --- the lessons move -----------------------------------------------------------------------
source=$work/move/Lessons
dest=$work/move/Moved
mkdir -p "$source"
printf '[General]\nmacLessonsFolder=%s\n' "$source" > "$XDG_CONFIG_HOME/app.glyphory.studio/app.glyphory.studio.conf"
for name in One Two Three Four; do
    made=$("$ctl" sample-lesson "$source" --seconds 2 --name $name 2>/dev/null) || { echo "sample-lesson failed"; exit 1; }
    head -c 60000000 /dev/urandom > "$made/media/ballast.bin"
done
# The lessons' own files (the folder also holds the move's lock file).
sums() { (cd "$1" && find . -path './*.glyphory/*' -type f -print0 | sort -z | xargs -0 sha256sum); }
before=$(sums "$source")
conf=$XDG_CONFIG_HOME/app.glyphory.studio/app.glyphory.studio.conf
# An interrupted move is finished first (its destination is kept in the settings); a move that
# finished before its kill switched the lessons folder, and the next one moves them back.
otherFolder() {
    local pending
    pending=$(sed -n 's/^macLessonMigrationDestination=//p' "$conf")
    if [ -n "$pending" ]; then
        echo "$pending"
        return
    fi
    if grep -qx "macLessonsFolder=$dest" "$conf"; then echo "$source"; else echo "$dest"; fi
}
most=0
for ((round = 0; round < moves; round++)); do
    "$ctl" storage move --to "$(otherFolder)" > /dev/null 2>&1 &
    pid=$!
    pause 6000 # a whole move takes about 6 s here
    kill -KILL $pid 2>/dev/null
    wait $pid 2>/dev/null
    left=$(temporaries "$source" "$dest" | grep -c . || true)
    [ "$left" -gt "$most" ] && most=$left
done
# A killed move leaves at most one temporary, which the next run reuses or removes.
[ "$most" -le 1 ] || fail "move: $most temporaries after a kill"
target=$(otherFolder)
"$ctl" storage move --to "$target" > "$work/move.out" 2>&1 || fail "the move after the kills: $(cat "$work/move.out")"
left=$(temporaries "$source" "$dest")
[ -z "$left" ] || fail "move: left after the finished move: $left"
[ "$(sums "$target")" = "$before" ] || fail "move: the moved lessons differ from the originals"
echo "move: $moves kills, at most $most temporaries after a kill, every lesson byte-identical after the move"

# --- the render -------------------------------------------------------------------------------
lesson=$("$ctl" sample-lesson "$work/render" --seconds 3 --name Rendered 2>/dev/null) || { echo "sample-lesson failed"; exit 1; }
for ((round = 0; round < renders; round++)); do
    "$ctl" render "$lesson" -o "$work/render/out" --height 720 > /dev/null 2>&1 &
    pid=$!
    pause 10000 # a whole render of the 3 s lesson takes about 12 s here
    kill -KILL $pid 2>/dev/null
    wait $pid 2>/dev/null
done
"$ctl" render "$lesson" -o "$work/render/out" --height 720 > "$work/render.out" 2>&1 || fail "the render after the kills: $(cat "$work/render.out")"
left=$(temporaries "$work/render" "$XDG_CACHE_HOME" "$TMPDIR")
[ -z "$left" ] || fail "render: left after the next render: $left"
echo "render: $renders kills, nothing left after the next render"
exit $status
