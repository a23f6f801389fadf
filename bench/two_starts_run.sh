#!/bin/sh
# Two starts at once on a missing database, under load: batches of 8
# pairs of starts (each pair on a database of its own, in a folder of its
# own under /tmp), the servers pinned to two cores beside busy loops
# there, one batch for each SERVER in turn, for SECONDS. Prints the first
# line of each refused start, and for each SERVER the pairs in which a
# start was refused. A start is refused in a pair only for a cause the
# host can see (nothing else moves the files): any refusal is a fault.
# Each SERVER is started once alone first, and must say it listens; a
# start that says neither that it listens nor why it cannot (a program
# that never ran) ends the run with status 1, naming it.
# On 127.0.0.1 only, ports the system picks; each server ends within 20 s,
# the run within SECONDS and 20 s. Not run by CI.
#
#   bench/two_starts_run.sh SECONDS SERVER[,SERVER...]
#
# CORES: the two cores (default: the machine's last two, as "6,7"); BUSY:
# the busy loops on them (default 4).
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 SECONDS SERVER[,SERVER...]   (SERVER: a pibbo-scoreserver program)" >&2
  exit 2
fi
seconds=$1
# shellcheck source=bench/given_program.sh
. "$(dirname "$0")/given_program.sh"
# The servers one a line: a path may hold blanks, and is split from the
# next at the commas only.
nl='
'
ifs=$IFS
servers=
set -f
IFS=,
for one in $2; do
  IFS=$ifs
  [ -n "$one" ] || continue
  path=$(given_server "$0" "$one") || exit $?
  servers=$servers$path$nl
done
IFS=$ifs
set +f
last=$(($(nproc) - 1))
cores=${CORES:-$((last > 0 ? last - 1 : 0)),$last}
busy=${BUSY:-4}
root=$(mktemp -d /tmp/pibbo-two-starts-XXXXXX)

loops=
k=0
while [ $k -lt "$busy" ]; do
  taskset -c "$cores" sh -c 'while :; do :; done' &
  loops="$loops $!"
  k=$((k + 1))
done
trap 'kill $loops 2>/dev/null || true' EXIT

end=$(($(date +%s) + seconds))
batch=0
while [ "$(date +%s)" -lt $end ]; do
  n=0
  set -f
  IFS=$nl
  for server in $servers; do
    IFS=$ifs
    set +f
    n=$((n + 1))
    starts=
    for pair in 1 2 3 4 5 6 7 8; do
      folder=$root/$n-$batch-$pair
      mkdir -p "$folder"
      for k in 1 2; do
        (cd "$folder" && exec timeout 20 taskset -c "$cores" "$server" --port 0 --db "$folder/scores.db" \
          >"$folder/out$k" 2>"$folder/err$k") &
        starts="$starts $!"
      done
    done
    # Until each has said it listens or why it cannot (15 s at the most).
    w=0
    while [ $w -lt 150 ]; do
      said=$(cat "$root/$n-$batch-"*/out? "$root/$n-$batch-"*/err? 2>/dev/null | grep -c -e '^listening on' -e 'cannot' || true)
      [ "$said" -ge 16 ] && break
      sleep 0.1
      w=$((w + 1))
    done
    kill $starts 2>/dev/null || true
    wait $starts 2>/dev/null || true
    for pair in 1 2 3 4 5 6 7 8; do
      folder=$root/$n-$batch-$pair
      for k in 1 2; do
        if ! grep -q '^listening on' "$folder/out$k" && ! grep -q cannot "$folder/err$k"; then
          echo "$0: $server, batch $batch, pair $pair: a start that said neither that it listens nor why it" \
            "cannot; it said: $(cat "$folder/err$k" "$folder/out$k" | head -n 5 | tr '\n' ' ')" >&2
          rm -rf "$root"
          exit 1
        fi
      done
      eval "pairs$n=\$((\${pairs$n:-0} + 1))"
      if grep -q cannot "$folder/err1" "$folder/err2"; then
        eval "refused$n=\$((\${refused$n:-0} + 1))"
        echo "$server, batch $batch, pair $pair: $(grep -h cannot "$folder/err1" "$folder/err2" | head -n 1)"
      fi
      rm -rf "$folder"
    done
  done
  IFS=$ifs
  set +f
  batch=$((batch + 1))
done

n=0
set -f
IFS=$nl
for server in $servers; do
  IFS=$ifs
  n=$((n + 1))
  eval "echo \"SUMMARY \$server: \${refused$n:-0} of \${pairs$n:-0} pairs with a start refused\""
done
IFS=$ifs
set +f
rmdir "$root" 2>/dev/null || true
