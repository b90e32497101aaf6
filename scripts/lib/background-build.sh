# Sourced by scripts/test and .ci/run: a preset's build run beside other work at the lowest
# priority, in the processor time that work leaves idle, and finished at normal priority when its
# programs are needed (on a machine busy with other work the lowest priority gets next to nothing).
# One background build at a time per script.

# start_background_build PRESET: configures and builds PRESET in the background, its output in
# build/PRESET-build.log. Job control gives the build a process group of its own (in this session,
# where its priority counts against the other work's), so that a failed run stops it with all its
# compilers.
start_background_build() {
    mkdir -p build
    set -m
    (nice -n 19 cmake --preset "$1" && nice -n 19 cmake --build --preset "$1") >"build/$1-build.log" 2>&1 &
    background_build=$!
    set +m
    trap 'kill -- -"$background_build" 2>/dev/null || true' EXIT
}

# finish_background_build PRESET: stops the background build (ninja removes what it left
# half-written) and finishes it in the foreground.
finish_background_build() {
    kill -TERM -- -"$background_build" 2>/dev/null || true
    wait "$background_build" 2>/dev/null || true
    trap - EXIT
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
}
