# Shared by the start and test scripts: the source folder and the configure step.
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# The parallel jobs of the builds and of CTest: JOBS from the environment when set (JOBS=2 on a
# machine shared with others), else one per processor.
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

# configure <build dir> <cmake options...>
configure() {
    dir="$1"
    shift
    launcher=""
    if command -v ccache >/dev/null 2>&1; then
        launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
    fi
    cmake -S "$ROOT" -B "$dir" -G Ninja $launcher "$@"
}
