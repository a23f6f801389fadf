#!/bin/sh
# bench/kill_run.sh stopped by SIGTERM, with stand-ins for the build, the
# tracer kill_at_save, file_check and the game (no game is built or run):
# - during "held", its copy stopped (SIGSTOP) inside a save and the tracer
#   waiting for the word to go on: the series before ("rename" and "two",
#   whose stand-ins make no save) have their lines printed;
# - during "two", both copies writing into the temporary folder;
# each time the script ends with 143, no process it started remains
# (stopped or not) and its temporary folder is gone.
# Usage: sh kill_run_test.sh SOURCE_DIR. Needs ps (ends with 77 without).
set -u
src=$1
if ! command -v ps >/dev/null; then
  echo "skipped: no ps to list the processes left"
  exit 77
fi
scratch=$(mktemp -d)
bin=$scratch/bin build=$scratch/build
# What is left of a run: the processes that run a stand-in (named by
# their path in the scratch folder).
left() { ps -e -o pid= -o stat= -o args= | grep -F "$scratch/" | grep -v grep; }
# Whatever a run left is ended (so that the next starts clean).
end_left() {
  pids=$(left | awk '{ print $1 }')
  [ -z "$pids" ] || { kill -KILL $pids; kill -CONT $pids; } 2>/dev/null
}
trap 'end_left; rm -rf "$scratch"' EXIT
mkdir -p "$bin" "$build/bench" "$build/run/Files/260"

printf '#!/bin/sh\nexit 0\n' >"$bin/cmake"
# file_check: whole files, one record, a clock past the newest record.
printf '#!/bin/sh\necho "setup=ok scores=ok temps=0 records=1 now=2 newest=1 since=2"\n' \
  >"$build/bench/file_check"
# The game's stand-in writes into the run's data folder (made again and
# again, as a game's saves would) for at most 30 s.
cat >"$bin/game" <<'EOF'
#!/bin/sh
i=0
while [ $i -lt 300 ]; do
  mkdir -p data/pibbo && echo "$i" >"data/pibbo/w$i"
  sleep 0.1
  i=$((i + 1))
done
EOF
# The tracer's stand-in, by the series' folder: in "rename" and "two" the
# first game (ms:600000) makes no save, except for the run of "two" alone;
# in "held" the first game makes four; a copy of "two" runs the game;
# "stop:K:PATH" runs the game, stops it and waits for PATH (600 s).
cat >"$build/bench/kill_at_save" <<EOF
#!/bin/sh
seen=4
case \${PWD##*/}:\$1:\$SERIES in
  rename:* | two:ms:600000:all) seen=0 ;;
  two:ms:600000:two | held:ms:600000:*) ;;
  two:*) sh "$bin/game" ;;
  held:stop:*)
    sh "$bin/game" &
    game=\$!
    kill -STOP \$game
    path=\${1#stop:*:}
    : >"\$path.stopped"
    i=0
    while [ ! -e "\$path" ] && [ \$i -lt 6000 ]; do sleep 0.1; i=\$((i + 1)); done
    kill -CONT \$game
    wait \$game ;;
esac
echo "killed=0 temps_seen=\$seen stopped=0 inside=1 moved_in=- placed=run/Files/Setup.ini,run/Files/Setup.ini,run/Files/Setup.ini,run/Files/260/nuscores.dat save_calls=1,1,1,1 moved_calls=- changed_calls=-"
EOF
chmod 755 "$bin"/* "$build/bench"/*

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}
# stopped SERIES FILE: runs the script with SERIES, sends it SIGTERM once
# a file FILE (a pattern of find's -path) stands in its temporary folder,
# and checks what it left.
stopped() {
  tmp=$scratch/tmp-$1
  mkdir "$tmp"
  PATH=$bin:$PATH TMPDIR=$tmp SERIES=$1 sh "$src/bench/kill_run.sh" 2 "$build" >"$scratch/out" 2>&1 &
  script=$!
  i=0
  while [ -z "$(find "$tmp" -path "$2" 2>/dev/null)" ] && [ $i -lt 300 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  [ $i -lt 300 ] || fail "$1: no $2 within 30 s: $(cat "$scratch/out")"
  kill -TERM $script
  wait $script
  code=$?
  [ $code = 143 ] || fail "$1: stopped by SIGTERM, the script ended with $code, not 143"
  still=$(left)
  [ -z "$still" ] || { fail "$1: processes left after the script ended: $still"; end_left; }
  [ -z "$(ls -A "$tmp")" ] || fail "$1: the temporary folder is left: $(find "$tmp")"
}

stopped all "*/go.stopped"
for line in "rename: a whole run made no save" "two: a whole run made no save"; do
  grep -q "^$line" "$scratch/out" || fail "all: no line \"$line\": $(cat "$scratch/out")"
done
stopped two "*/two/data/pibbo/w1"

[ $failed = 0 ] && echo "passed"
exit $failed
