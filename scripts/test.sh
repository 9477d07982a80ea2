#!/bin/sh
# Sets up, builds and runs every test twice: a normal build (with the benchmarks built and run once as
# a smoke test), then a build with AddressSanitizer and UndefinedBehaviorSanitizer; then the sampler's
# tests and the run core's (the user-interface side reading the ring the sampler fills) once more with
# ThreadSanitizer; last, the fuzz targets built with clang and each run for 30 seconds.
set -eu
. "$(dirname "$0")/common.sh"

"$ROOT/scripts/setup-deps.sh"
export QT_QPA_PLATFORM=offscreen

echo "== Build and test"
configure "$ROOT/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$ROOT/build/test" -j "$JOBS"
ctest --test-dir "$ROOT/build/test" --output-on-failure -j "$JOBS"

echo "== Benchmarks (one short pass)"
for bench in "$ROOT"/build/test/bench/*_bench; do
    [ -x "$bench" ] || continue
    "$bench" --benchmark_min_time=0.01
done

echo "== Build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
configure "$ROOT/build/asan" -DCMAKE_BUILD_TYPE=Debug -DHALVEX_SANITIZE=ON -DHALVEX_BUILD_BENCH=OFF
cmake --build "$ROOT/build/asan" -j "$JOBS"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$ROOT/build/asan" --output-on-failure -j "$JOBS"

echo "== Sampler, ring and run core with ThreadSanitizer"
configure "$ROOT/build/tsan" -DCMAKE_BUILD_TYPE=Debug -DHALVEX_TSAN=ON -DHALVEX_BUILD_BENCH=OFF
cmake --build "$ROOT/build/tsan" --target halvex_sampler_tests halvex_engine_run_tests -j "$JOBS"
# Without address randomisation: on kernels with many random mmap bits this sanitizer's runtime
# cannot lay out its shadow memory otherwise.
norandom=""
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
    norandom="setarch $(uname -m) -R"
fi
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" $norandom "$ROOT/build/tsan/tests/instrument/halvex_sampler_tests"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" $norandom "$ROOT/build/tsan/tests/engine/halvex_engine_run_tests"
echo "== The fuzz targets with clang, each for 30 s"
"$ROOT/scripts/fuzz.sh"
echo "== All tests passed"
