#!/bin/sh
# Sets up, builds and starts Halvex. Without an instrument on USB the program runs on its built-in
# simulated instrument. The command-line runner and the manual are built beside it.
set -eu
. "$(dirname "$0")/common.sh"

"$ROOT/scripts/setup-deps.sh"
configure "$ROOT/build/app" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVEX_BUILD_TESTS=OFF -DHALVEX_BUILD_BENCH=OFF
cmake --build "$ROOT/build/app" --target halvex halvex-run halvex_manual -j "$JOBS"
exec "$ROOT/build/app/app/halvex" "$@"
