#!/bin/sh
# Floods on a loaded machine against the score server built here and a peer
# build beside it, taking turns run by run (bench/library_freeze_bench.cpp):
# whether a thread of the HTTP library is left serving no one, and how long
# the stop takes.
#
#   sh bench/library_freeze_run.sh PEER_SERVER [RUNS [BUSY [SECONDS [CPUS [HOLD_MS]]]]]
#
# PEER_SERVER: another build's pibbo-scoreserver (say, of the commit before
# the change, built with -DPIBBO_GAME=OFF in a worktree of its own). RUNS
# per server (6 unless told), BUSY processes spinning beside each run (40),
# SECONDS of flood per run (20), CPUS the processors the server and the
# spinning processes share ("6,7"; the clients run on the others), HOLD_MS
# how long one thread of the library is held as the second wave comes (0,
# none: the machine alone holds threads up). The build folder is build/, or the one
# PIBBO_BUILD names; the bench is built there first. PEER_SERVER is
# started once alone first and must say it listens.
set -eu
[ $# -ge 1 ] || { echo "usage: sh bench/library_freeze_run.sh PEER_SERVER [RUNS [BUSY [SECONDS [CPUS [HOLD_MS]]]]]" >&2; exit 2; }
# shellcheck source=bench/given_program.sh
. "$(dirname "$0")/given_program.sh"
peer=$(given_server "$0" "$1") || exit $?
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${PIBBO_BUILD:-$root/build}")
cmake --build "$build" -j4 --target pibbo-scoreserver library_freeze_bench >/dev/null
exec "$build/bench/library_freeze_bench" "${2:-6}" "${3:-40}" "${4:-20}" "${5:-6,7}" "${6:-0}" \
  "peer=$peer" "this=$build/scoreserver/pibbo-scoreserver"
