# Sourced by scripts/test and .ci/run: phase NAME prints, as a phase ends, how long the run has
# taken so far (from the first script that sourced this file), so that a CI log shows where its
# time goes.
export ZQ_RUN_START="${ZQ_RUN_START:-$(date +%s)}"
phase() {
    echo "== $1 done, $(($(date +%s) - ZQ_RUN_START)) s into the run"
}
