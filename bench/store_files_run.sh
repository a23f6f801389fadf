#!/bin/sh
# Figures for the score server's database files taken from under it while
# it serves, against given builds of the server: rounds of each scenario
# of bench/store_files_bench.cpp (the rounds of the tests in
# tests/scoreserver/store_files_test.cpp), each in a fresh folder on a
# tmpfs of its own (a plain folder under /tmp when not run as root), on
# 127.0.0.1 only. Prints one SUMMARY line per scenario and server; every
# round's line goes to the log it names. Not run by CI. Unattended; about
# half an hour on the default rounds, for one server (the start scenarios
# about 5 minutes of it).
#
#   bench/store_files_run.sh SERVER[,SERVER...] [BUILD]
#
# SERVER: the pibbo-scoreserver program to judge; with several, each
# round runs on each in turn, in the same run. BUILD: a build folder of
# this tree made with the game (the default), where the bench and the
# libraries it loads into the server are built if missing (default:
# build-full beside this script's tree). Rounds: REPLACE_ROUNDS (default
# 100) for another database moved in, its log first, under load; 50 for
# its file alone; BUSY_ROUNDS (default 40) for the log removed under
# uploads and a kill 0.4 ms to 28 ms after; START_ROUNDS (default 100)
# for each of the start scenarios (another database moved in while the
# server starts); ROUNDS (default 10) for each other scenario. BESIDE:
# another server program (say an older build) run before SERVER in the
# start scenarios alone, round by round, as if named first in SERVER.
# SCENARIOS: the scenarios to run, by name (default: all). KEEP=1 leaves
# the folders (the first round of each scenario and server that went
# wrong is kept) and the tmpfs mounted. Each server is started once alone
# first and must say it listens: one that does not ends the run before
# any round, naming it.
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 SERVER[,SERVER...] [BUILD]   (SERVER: a pibbo-scoreserver program)" >&2
  exit 2
fi
# shellcheck source=bench/given_program.sh
. "$(dirname "$0")/given_program.sh"
# Split only at the commas: a path may hold blanks.
servers=
set -f
ifs=$IFS
IFS=,
for one in $1; do
  IFS=$ifs
  [ -n "$one" ] || continue
  path=$(given_server "$0" "$one") || exit $?
  servers=${servers:+$servers,}$path
done
IFS=$ifs
set +f
tree=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$tree/build-full}
replace_rounds=${REPLACE_ROUNDS:-100}
busy_rounds=${BUSY_ROUNDS:-40}
rounds=${ROUNDS:-10}
start_rounds=${START_ROUNDS:-100}
scenarios=${SCENARIOS:-replace-log replace-file replace-log-held replace-file-held wal-removed-kill wal-foreign-kill wal-foreign-term wal-quiet-kill wal-quiet-put wal-busy-kill wal-commit-held spoiled-file spoiled-log spoiled-moved wal-held-read moved-held-read moved-held-stop log-then-file uploads start-file-log start-log-file start-between lone-log-kill}
beside=
if [ -n "${BESIDE:-}" ]; then
  beside=$(given_server "$0" "$BESIDE") || exit $?
fi

if [ ! -x "$build/bench/store_files_bench" ] || [ ! -f "$build/tests/libheld_reader.so" ] ||
  [ ! -f "$build/tests/libheld_commit.so" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" -j4 --target store_files_bench held_reader held_commit >/dev/null
fi
bench=$build/bench/store_files_bench

# The held reader works by interposing sqlite3_open_v2, the held commit by
# interposing fsync and fdatasync: the server must take SQLite and libc
# from shared libraries.
set -f
IFS=,
for one in $servers; do
  IFS=$ifs
  if ! ldd "$one" | grep -q 'libsqlite3\.so'; then
    echo "note: $one does not link libsqlite3 dynamically: the held reader cannot hold its readers" >&2
  fi
done
IFS=$ifs
set +f

folder=$(mktemp -d /tmp/pibbo-store-files-XXXXXX)
mounted=no
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=1g,mode=0700 tmpfs "$folder"; then
  mounted=yes
fi
cleanup() {
  if [ "${KEEP:-0}" = 1 ]; then
    echo "kept: $folder (tmpfs: $mounted)"
    return
  fi
  if [ "$mounted" = yes ]; then umount "$folder"; fi
  rm -rf "$folder"
}
trap cleanup EXIT INT TERM

# (a name of its own: two runs at once, beside each other, keep apart)
log=$(mktemp --suffix=.log /tmp/pibbo-store-files-$(date -u +%Y%m%d-%H%M%S)-XXXXXX)
echo "servers: $servers${beside:+ (and first, in the start scenarios: $beside)}"
echo "rounds in: $folder (tmpfs: $mounted); every round: $log"
echo "started $(date -u +%H:%M:%S) UTC"

run() {  # SCENARIO ROUNDS [LIBRARY], on the servers in $on
  # At most a minute a round and server; a scenario that takes longer is
  # cut off.
  n=$(echo "$on" | tr ',' '\n' | wc -l)
  timeout --kill-after=10 $(($2 * n * 60)) "$bench" "$on" "$1" "$2" "$folder" ${3:+"$3"} >>"$log" 2>&1 ||
    echo "SUMMARY $1 all: the bench ended with status $? (see $log)" >>"$log"
  grep "^SUMMARY $1 " "$log" | tail -n "$n"
}

for scenario in $scenarios; do
  on=$servers
  case $scenario in
    replace-log) run "$scenario" "$replace_rounds" ;;
    replace-file) run "$scenario" $(((replace_rounds + 1) / 2)) ;;
    replace-*-held) run "$scenario" "$rounds" "$build/tests/libheld_reader.so" ;;
    wal-busy-kill) run "$scenario" "$busy_rounds" ;;
    wal-commit-held) run "$scenario" "$rounds" "$build/tests/libheld_commit.so" ;;
    start-*)
      on=${beside:+$beside,}$servers
      run "$scenario" "$start_rounds"
      ;;
    *) run "$scenario" "$rounds" ;;
  esac
done
echo "ended $(date -u +%H:%M:%S) UTC"
