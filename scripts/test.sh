#!/usr/bin/env bash
# test.sh: `make test`, the README's test command. Runs its stages in order and stops at the first
# that fails; at the end, passed or not, says where the time went: each stage's wall time and the
# slowest tests of each test stage, so a slow test added shows in the next run.
#
# The test runs mostly wait on the clock (calls between real peers on loopback), so the sanitizer
# build runs beside the plain test run and the fuzz targets' build beside the sanitizer test run,
# at idle priority (scripts/beside.sh); each build finishes at full speed once its test run ends,
# and that rest is a stage of its own here.
#
#   MAKE        the make that runs the build targets (default make)
#   JOBS        cores to use (default: those this process may run on)
#   BUILD_JOBS  compiles at once (default: three a core, as memory allows; see below)
#   TEST_SLOTS  ctest slots per core (cmake/VantroLibrary.cmake, VANTRO_TEST_SLOTS)
#   TEST_SLOWEST  how many of each stage's slowest tests to list (default 8)
set -u
cd "$(dirname "$0")/.."
make=${MAKE:-make}
jobs=${JOBS:-$(nproc)}
slots=${TEST_SLOTS:-2}
# Builds run three compiles a core: the scheduler shares a busy machine's cores by runnable
# threads, and a build of one compile a core got half of them beside a load of one thread a
# core (two thirds with two, three quarters with three). On a quiet machine the extra compiles
# cost nothing. The largest units of the sanitizer build take about 1.2 GB each: each compile
# is given 1.5 GB of what is free, and never fewer compiles than cores run.
if [ -z "${BUILD_JOBS:-}" ]; then
    free_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null)
    BUILD_JOBS=$((jobs * 3))
    if [ -n "$free_kb" ] && [ $((free_kb / 1500000)) -lt "$BUILD_JOBS" ]; then
        BUILD_JOBS=$((free_kb / 1500000 > jobs ? free_kb / 1500000 : jobs))
    fi
fi
slowest=${TEST_SLOWEST:-8}
logs=build/test-run
mkdir -p "$logs"
rm -f "$logs"/*.log "$logs"/*.beside

names=() seconds=() logfiles=()
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", b - a }'; }
minutes() { awk -v s="$1" 'BEGIN { printf "%d:%02d", s / 60, s % 60 }'; }

# stage NAME LOG COMMAND...: runs COMMAND, its output shown and kept in LOG.
stage() {
    local name=$1 log=$2 start rc
    shift 2
    start=$(now)
    "$@" 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    names+=("$name")
    seconds+=("$(elapsed "$start" "$(now)")")
    logfiles+=("$log")
    return "$rc"
}

# tests_beside NAME LOG TARGET DIR: the tests of build DIR, with `make TARGET` beside them; the
# build's rest after the tests is a stage of its own.
tests_beside() {
    local name=$1 log=$2 target=$3 dir=$4 rc rest
    BESIDE_REPORT="$log.beside" stage "$name" "$log" env MAKE="$make" JOBS="$BUILD_JOBS" FUZZ_JOBS="$BUILD_JOBS" \
        scripts/beside.sh "$target" \
        "build/$target.log" ctest --test-dir "$dir" --output-on-failure -j $((jobs * slots)) --timeout 300
    rc=$?
    if [ -f "$log.beside" ]; then
        read -r _ rest <"$log.beside"
        # The stage above lasted until the build ended: the tests' own time and the rest.
        seconds[-1]=$((seconds[-1] - rest))
        names+=("$target (rest, after the tests)")
        seconds+=("$rest")
        logfiles+=("")
    fi
    return "$rc"
}

# The slowest tests of a ctest log, and how many passed, were skipped and failed.
ctest_summary() {
    awk -v n="$slowest" '
        /Test +#[0-9]+: / {
            line = $0
            sub(/.*Test +#[0-9]+: /, "", line)
            name = line
            sub(/ .*/, "", name)
            if (match(line, /[0-9.]+ sec/) == 0) next
            secs = substr(line, RSTART, RLENGTH - 4)
            # The status stands between the dots after the name and the time (a name may
            # hold "Failed" too).
            status = line
            sub(/ +[0-9.]+ sec.*/, "", status)
            sub(/.*\.\.\. */, "", status)
            if (status ~ /Skipped|Not Run/) skipped++
            else if (status == "Passed") passed++
            else failed++
            t[name] = secs
        }
        END {
            printf "    %d passed, %d skipped (each says why in its output), %d failed\n",
                passed, skipped, failed
            m = 0
            for (k in t) { keys[++m] = k }
            for (i = 1; i <= m && i <= n; i++) {
                best = i
                for (j = i + 1; j <= m; j++) if (t[keys[j]] + 0 > t[keys[best]] + 0) best = j
                tmp = keys[i]; keys[i] = keys[best]; keys[best] = tmp
                printf "    %8.1f s  %s\n", t[keys[i]], keys[i]
            }
        }' "$1"
}

report() {
    local i total=0
    echo
    echo "== where the time went (wall time, $jobs cores, $slots test slots a core, $BUILD_JOBS compiles at once) =="
    for i in "${!names[@]}"; do
        printf '  %-46s %6s\n' "${names[$i]}" "$(minutes "${seconds[$i]}")"
        total=$((total + seconds[i]))
        if [ -n "${logfiles[$i]}" ] && grep -q "Test *#[0-9]*: " "${logfiles[$i]}" 2>/dev/null; then
            echo "    slowest:"
            ctest_summary "${logfiles[$i]}"
        fi
    done
    printf '  %-46s %6s\n' "all" "$(minutes "$total")"
}
trap report EXIT

run() {
    stage "packages" "$logs/packages.log" "$make" --no-print-directory deps-test || return
    stage "build" "$logs/build.log" env JOBS="$BUILD_JOBS" "$make" --no-print-directory build-test || return
    tests_beside "plain tests (sanitizer build beside)" "$logs/plain.log" build-asan build/default || return
    tests_beside "sanitizer tests (fuzz build beside)" "$logs/asan.log" fuzz-build build/asan || return
    stage "fuzz targets" "$logs/fuzz.log" "$make" --no-print-directory fuzz-run
}
run
