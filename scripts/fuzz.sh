#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer, UndefinedBehaviorSanitizer and the
# fuzzers' coverage in build/fuzz (with --all the whole program, windows included, too), then runs each
# for FUZZ_SECONDS seconds (default 30) from its seed corpus and dictionary. Any crash, leak, sanitizer
# report or timeout fails the run; the input that caused it is left in build/fuzz/findings/<target>/.
#   scripts/fuzz.sh                   every target, 30 s each
#   FUZZ_SECONDS=3600 scripts/fuzz.sh fuzz_data_file    one target for an hour
#   scripts/fuzz.sh --all             the whole program built with clang first
set -eu
. "$(dirname "$0")/common.sh"

SECONDS_EACH="${FUZZ_SECONDS:-30}"
BUILD="$ROOT/build/fuzz"
CXX=clang++ configure "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVEX_SANITIZE=ON -DHALVEX_FUZZ=ON \
    -DHALVEX_BUILD_TESTS=OFF -DHALVEX_BUILD_BENCH=OFF
all_targets="fuzz_data_file fuzz_summary fuzz_calibration fuzz_settings fuzz_command_line fuzz_run_journal
    fuzz_project fuzz_poll_reply"
if [ "${1:-}" = "--all" ]; then
    shift
    cmake --build "$BUILD" -j "$JOBS"
else
    # Only the fuzz targets and the libraries they reach: no window code to compile.
    # shellcheck disable=SC2086
    cmake --build "$BUILD" -j "$JOBS" --target $all_targets
fi

targets="${*:-$all_targets}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for target in $targets; do
    echo "== $target: $SECONDS_EACH s"
    # New inputs go into a scratch corpus beside the build, never into the checked-in seeds.
    corpus="$BUILD/corpus/$target"
    findings="$BUILD/findings/$target"
    mkdir -p "$corpus" "$findings"
    "$BUILD/fuzz/$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -dict="$ROOT/fuzz/$target.dict" -artifact_prefix="$findings/" "$corpus" "$ROOT/fuzz/corpus/$target" \
        >"$findings/log.txt" 2>&1 || {
        tail -60 "$findings/log.txt"
        echo "== $target found a fault; its input is in $findings"
        exit 1
    }
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$findings/log.txt" | tr '\n' ' '
    echo
done
echo "== Every fuzz target ran without a finding"
