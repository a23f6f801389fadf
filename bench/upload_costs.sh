#!/bin/sh
# What an upload costs the score server, in counts that a loaded machine
# changes little: its system calls (strace -c), its instructions
# (valgrind's callgrind), or its threads' waits by where in the kernel
# they wait (perf, the scheduler's switches with their kernel stacks: a
# disk write waited for, a lock, a socket), over the players' uploads of
# `online_bench --rows throughput` alone (not their logins or fetches),
# for this build's server and each build given, taking turns.
#
#   sh bench/upload_costs.sh strace|callgrind|waits OUT SERVER [LABEL=PATH]...
#
# SERVER is the server measured as "this" (say build/scoreserver/
# pibbo-scoreserver), each LABEL=PATH another build beside it. OUT, a
# folder made for it, gets each run's strace summary, callgrind profile or
# count of waits (strace-LABEL-RUN.txt, callgrind-LABEL-RUN.out,
# waits-LABEL-RUN.txt), and the counts an upload are printed. PLAYERS (4),
# REQUESTS (200) and RUNS (2) set the run's size; BENCH the online_bench
# binary (this tree's build/bench/online_bench). Each server is started
# once alone first and must say it listens. strace, valgrind or perf
# (linux-perf, run as root) must be installed.
#
# online_bench calls this script itself, through --around-uploads, as
#   sh bench/upload_costs.sh hook MODE OUT start|stop PID LABEL RUN
# and, for callgrind, starts each server under valgrind through a wrapper
# made in OUT.
set -e
here=$(cd "$(dirname "$0")" && pwd)
self="$here/upload_costs.sh"
# WORD quoted for the shell, whatever it holds (blanks, quotes).
quoted() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

if [ "$1" = hook ]; then
  mode=$2 out=$3 when=$4 pid=$5 label=$6 run=$7
  if [ "$mode" = strace ]; then
    if [ "$when" = start ]; then
      strace -f -c -o "$out/strace-$label-$run.txt" -p "$pid" 2>/dev/null &
      echo $! >"$out/strace.pid"
      # Every thread of the server traced before the uploads begin.
      tries=0
      while [ $tries -lt 500 ]; do
        untraced=0
        for s in /proc/"$pid"/task/*/status; do
          grep -q '^TracerPid:[[:space:]]*0$' "$s" && untraced=1
        done
        [ $untraced = 0 ] && break
        tries=$((tries + 1))
        sleep 0.01
      done
      sleep 0.2
    else
      tracer=$(cat "$out/strace.pid")
      kill -INT "$tracer"
      while kill -0 "$tracer" 2>/dev/null; do sleep 0.05; done
    fi
  elif [ "$mode" = waits ]; then
    if [ "$when" = start ]; then
      perf record -q -e sched:sched_switch -g -p "$pid" -o "$out/perf-$label-$run.data" >/dev/null 2>&1 &
      echo $! >"$out/perf.pid"
      sleep 0.5
    else
      recorder=$(cat "$out/perf.pid")
      kill -INT "$recorder"
      while kill -0 "$recorder" 2>/dev/null; do sleep 0.05; done
      # Each switch away from a thread that was not runnable, by the first
      # known frame of its kernel stack.
      perf script -i "$out/perf-$label-$run.data" -F event,trace,ip,sym 2>/dev/null | awk '
        function done() {
          if (state == "R" || state == "R+") return
          all++
          if (stack ~ /ext4_write_inode/) c["inode block written (ext4)"]++
          else if (stack ~ /blkdev_issue_flush/) c["disk cache flushed"]++
          else if (stack ~ /folio_wait_writeback|filemap_fdatawait/) c["data written"]++
          else if (stack ~ /fsync_buffers_list|sync_mapping_buffers/) c["buffers written"]++
          else if (stack ~ /futex/) c["lock or wake-up (futex)"]++
          else if (stack ~ /epoll_wait|poll|select/) c["sockets (epoll)"]++
          else c["other"]++
        }
        /sched:sched_switch/ {
          if (inrec) done()
          inrec = 1; state = ""; stack = ""
          if (match($0, /prev_state=[A-Z+]+/)) state = substr($0, RSTART + 11, RLENGTH - 11)
          next
        }
        inrec && NF == 0 { done(); inrec = 0; next }
        inrec { stack = stack " " $2 }
        END { if (inrec) done(); print "all " all; for (k in c) print k ": " c[k] }' >"$out/waits-$label-$run.txt"
      rm -f "$out/perf-$label-$run.data"
    fi
  else
    if [ "$when" = start ]; then
      callgrind_control -z "$pid" >/dev/null 2>&1
      callgrind_control -i on "$pid" >/dev/null 2>&1
    else
      callgrind_control -i off "$pid" >/dev/null 2>&1
      callgrind_control -d "upload-$label-$run" "$pid" >/dev/null 2>&1
      # The dump's file: callgrind-LABEL.out.PID.N (the wrapper names it).
      dump=$(ls -t "$out"/callgrind-"$label".out."$pid".* 2>/dev/null | head -1)
      [ -n "$dump" ] && mv "$dump" "$out/callgrind-$label-$run.out"
    fi
  fi
  exit 0
fi

usage() {
  echo "usage: sh $0 strace|callgrind|waits OUT SERVER [LABEL=PATH]..." >&2
  exit 2
}
[ $# -ge 3 ] || usage
mode=$1 out=$2 server=$3
shift 3
case "$mode" in strace | callgrind | waits) ;; *) usage ;; esac
# shellcheck source=bench/given_program.sh
. "$here/given_program.sh"
bench=${BENCH:-$here/../build/bench/online_bench}
bench=$(given_program "$bench") || { echo "$0: $bench is no program" >&2; exit 2; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
players=${PLAYERS:-4} requests=${REQUESTS:-200} runs=${RUNS:-2}

# A server started under callgrind, its instrumentation off until the
# uploads begin.
wrap() {
  label=$1 binary=$2
  if [ "$mode" != callgrind ]; then
    echo "$binary"
    return
  fi
  cat >"$out/serve-$label.sh" <<EOF
#!/bin/sh
exec valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file=$(quoted "$out/callgrind-$label.out.%p") $(quoted "$binary") "\$@" 2>>$(quoted "$out/valgrind-$label.log")
EOF
  chmod +x "$out/serve-$label.sh"
  echo "$out/serve-$label.sh"
}

server=$(given_server "$0" "$server") || exit $?
labels=this
# Each LABEL=PATH in turn becomes --before LABEL=PROGRAM in the arguments
# (a path may hold blanks).
for b do
  shift
  path=$(given_server "$0" "${b#*=}") || exit $?
  labels="$labels ${b%%=*}"
  set -- "$@" --before "${b%%=*}=$(wrap "${b%%=*}" "$path")"
done
"$bench" --rows throughput --players "$players" --requests "$requests" --rounds "$runs" \
  --server "$(wrap this "$server")" "$@" --around-uploads "sh $(quoted "$self") hook $mode $(quoted "$out")"

uploads=$((players * requests))
echo "an upload ($uploads a run, $runs runs a build, the builds taking turns):"
for label in $labels; do
  for run in $(seq 0 $((runs - 1))); do
    if [ "$mode" = strace ]; then
      f="$out/strace-$label-$run.txt"
      [ -f "$f" ] || continue
      awk -v n="$uploads" -v l="$label" -v r="$run" '
        $1 ~ /^[0-9.]+$/ && $NF != "total" { c[$NF] = $4 }
        $NF == "total" { total = $4 }
        END {
          line = sprintf("  %-8s run %s: %.2f system calls", l, r, total / n)
          for (k in c) if (c[k] / n >= 0.05) line = line sprintf(", %s %.2f", k, c[k] / n)
          print line
        }' "$f"
    elif [ "$mode" = waits ]; then
      f="$out/waits-$label-$run.txt"
      [ -f "$f" ] || continue
      awk -v n="$uploads" -v l="$label" -v r="$run" -F ': ' '
        $1 ~ /^all / { split($1, a, " "); total = a[2]; next }
        { line = line sprintf(", %s %.2f", $1, $2 / n) }
        END { printf "  %-8s run %s: %.2f waits%s\n", l, r, total / n, line }' "$f"
    else
      f="$out/callgrind-$label-$run.out"
      [ -f "$f" ] || continue
      total=$(callgrind_annotate "$f" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1; exit }')
      echo "  $label run $run: $((total / uploads)) instructions ($f)"
    fi
  done
done
