#!/usr/bin/env bash
# beside.sh TARGET LOG COMMAND...: runs COMMAND while `make TARGET` runs beside it at idle priority
# (SCHED_IDLE: it gets only the time COMMAND leaves, so a test never waits for it), its output kept
# in LOG and shown when it fails. Once COMMAND has ended the build goes on at normal priority: on a
# machine that other programs keep busy, a build left at idle priority would never finish. Where
# the system does not let it leave idle priority, it is stopped and run again in the foreground
# (ninja keeps what it finished). Fails when either of them failed. With BESIDE_REPORT set, writes
# there the seconds COMMAND took and the seconds the build went on after it.
set -u
target=$1 log=$2
shift 2
make=${MAKE:-make}
echo "make $target runs beside the tests at idle priority; its output: $log"
if chrt --idle 0 true 2>/dev/null; then idle=(chrt --idle 0); else idle=(nice -n 19); fi
"${idle[@]}" "$make" --no-print-directory "$target" >"$log" 2>&1 &
beside=$!
started=$SECONDS
"$@"
ran=$?
ended=$SECONDS

# The build and every process it started (compilers come and go, so this is asked again).
tree() {
    local pid
    for pid in "$@"; do
        echo "$pid"
        tree $(pgrep -P "$pid")
    done
}
promoted=1
while kill -0 "$beside" 2>/dev/null; do
    for pid in $(tree "$beside"); do
        if ! { chrt --all-tasks --other -p 0 "$pid" && renice -n 0 -p "$pid"; } >/dev/null 2>&1 &&
            kill -0 "$pid" 2>/dev/null; then
            promoted=0
            break 2
        fi
    done
    # Compilers the build starts from now on are at normal priority: their parents are.
    sleep 0.5
done
if [ $promoted -eq 0 ]; then
    echo "make $target cannot leave idle priority here: stopped and run in the foreground"
    kill -TERM $(tree "$beside") 2>/dev/null
    wait "$beside"
    "$make" --no-print-directory "$target" >>"$log" 2>&1
    built=$?
else
    wait "$beside"
    built=$?
fi
[ -z "${BESIDE_REPORT:-}" ] || echo "$((ended - started)) $((SECONDS - ended))" >"$BESIDE_REPORT"
if [ $built -ne 0 ]; then
    cat "$log"
    echo "make $target (beside the tests) failed: above"
fi
[ $ran -eq 0 ] && [ $built -eq 0 ]
