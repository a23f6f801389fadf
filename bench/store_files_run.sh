#!/bin/sh
# Figures for the score server's database files taken from under it while
# it serves, against a given build of the server: rounds of each scenario
# of bench/store_files_bench.cpp (the rounds of the tests in
# tests/scoreserver/store_files_test.cpp), each in a fresh folder on a
# tmpfs of its own (a plain folder under /tmp when not run as root), on
# 127.0.0.1 only. Prints one SUMMARY line per scenario (and server); every
# round's line goes to the log it names. Not run by CI. Unattended; about
# 25 minutes on the default rounds.
#
#   bench/store_files_run.sh SERVER [BUILD]
#
# SERVER: the pibbo-scoreserver program to judge. BUILD: a build folder of
# this tree made with the game (the default), where the bench and the
# held-reader library are built if missing (default: build-full beside
# this script's tree). Rounds: REPLACE_ROUNDS (default 100) for another
# database moved in, its log first, under load; 50 for its file alone;
# ROUNDS (default 10) for each other scenario; START_ROUNDS (default 100)
# for each of the start scenarios (another database moved in while the
# server starts), which run BESIDE (another server program, say an older
# build) and SERVER in turn, round by round, when it is given.
# SCENARIOS: those to run, by name (default: all). KEEP=1 leaves the
# folders (the first round of each scenario that went wrong is kept) and
# the tmpfs mounted.
set -eu

if [ $# -lt 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 SERVER [BUILD]   (SERVER: a pibbo-scoreserver program)" >&2
  exit 2
fi
server=$(readlink -f "$1")
tree=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$tree/build-full}
replace_rounds=${REPLACE_ROUNDS:-100}
rounds=${ROUNDS:-10}
start_rounds=${START_ROUNDS:-100}
scenarios=${SCENARIOS:-replace-log replace-file replace-log-held replace-file-held wal-removed-kill wal-foreign-kill wal-foreign-term start-file-log start-log-file start-between}
starts=$server
if [ -n "${BESIDE:-}" ]; then
  [ -x "$BESIDE" ] || { echo "$0: BESIDE=$BESIDE is no program" >&2; exit 2; }
  starts=$(readlink -f "$BESIDE"):$server
fi

if [ ! -x "$build/bench/store_files_bench" ] || [ ! -f "$build/tests/libheld_reader.so" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" -j4 --target store_files_bench held_reader >/dev/null
fi
bench=$build/bench/store_files_bench
held=$build/tests/libheld_reader.so

# The held reader works by interposing sqlite3_open_v2: the server must
# take it from a shared library.
if ! ldd "$server" | grep -q 'libsqlite3\.so'; then
  echo "note: $server does not link libsqlite3 dynamically: the held reader cannot hold its readers" >&2
fi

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
echo "server: $server"
echo "rounds in: $folder (tmpfs: $mounted); every round: $log"
echo "started $(date -u +%H:%M:%S) UTC"

run() {  # SCENARIO ROUNDS [SERVERS]
  case " $scenarios " in *" $1 "*) ;; *) return 0 ;; esac
  # At most a minute a round; a scenario that takes longer is cut off.
  timeout --kill-after=10 $(($2 * 60)) "$bench" "${3:-$server}" "$1" "$2" "$folder" "$held" >>"$log" 2>&1 ||
    echo "SUMMARY $1: the bench ended with status $? (see $log)" >>"$log"
  grep "^SUMMARY $1[ :]" "$log" | tail -n "$(echo "${3:-$server}" | tr ':' '\n' | wc -l)"
}

run replace-log "$replace_rounds"
run replace-file $(((replace_rounds + 1) / 2))
run replace-log-held "$rounds"
run replace-file-held "$rounds"
run wal-removed-kill "$rounds"
run wal-foreign-kill "$rounds"
run wal-foreign-term "$rounds"
run start-file-log "$start_rounds" "$starts"
run start-log-file "$start_rounds" "$starts"
run start-between "$start_rounds" "$starts"
echo "ended $(date -u +%H:%M:%S) UTC"
