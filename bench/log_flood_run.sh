#!/bin/sh
# The server's own lines beside a flood of the HTTP library's lines, for
# each server program given, one after another: the server listens on
# 127.0.0.1 (a port the system picks), its database in a fresh folder on a
# tmpfs of its own (DISK_MIB, default 32), and a client on 127.0.0.3 sends
# FLOOD requests (default 60000) as fast as CONNECTIONS connections (default
# 32) go, each `POST /TARGET-i HTTP/1.1` with `Expect: 100-continue` and a
# Content-Length, each with a target of its own, reset (SO_LINGER 0) as
# soon as its head is sent; the flood stops after 120 s whatever it has
# sent. Then the database is moved aside (scores.db to scores.db.moved)
# and the server has 15 s to say so. With FULL=1 the disk is filled first
# (after the flood, before the move) and a game is uploaded by an account
# logged in on 127.0.0.2 before the flood, as the game does, up to 5
# times, each a new game, until one is answered "NOT SAVED"; the server
# has 5 s to say it could not store it, and the disk is emptied again
# before the move. Then SIGTERM (SIGKILL 30 s later).
#
# For each server it prints the requests sent and how long they took, when
# the flood ended and the database was moved (seconds after the server said
# it listens: the server's minute of messages begins as it starts), every
# line of its standard error by the step it came in, the flood's own lines
# past the first 20 left out and counted (those naming /TARGET-), and
# whether the line of the moved database (and of the full disk) was
# written. On 127.0.0.1, .2 and .3 only. Not run by CI.
#
#   bench/log_flood_run.sh SERVER...
#
# SERVER: a pibbo-scoreserver program, as a shell would run it (a name
# with a slash from the folder the command was typed in, a bare name on
# PATH). Run as root, for the tmpfs (or in a namespace of its own:
# `unshare -Urm sh bench/log_flood_run.sh ...`). A server that does not
# say it listens within 30 s ends the run with status 1, naming it.
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 SERVER...   (SERVER: a pibbo-scoreserver program)" >&2
  exit 2
fi
# This script's folder, whatever folder the command was typed in.
bench=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
# shellcheck source=bench/given_program.sh
. "$bench/given_program.sh"
for one in "$@"; do
  given_program "$one" >/dev/null || {
    echo "$0: $one is no program (no executable file by that name)" >&2
    exit 2
  }
done
if ! command -v python3 >/dev/null; then
  echo "$0: its client is a python3 program, and there is no python3" >&2
  exit 2
fi
if [ "$(id -u)" != 0 ]; then
  echo "$0: the database goes on a tmpfs of the run's own, which only root may mount; run it as root, or as" \
    "unshare -Urm sh $0 ..." >&2
  exit 2
fi
flood=${FLOOD:-60000}
connections=${CONNECTIONS:-32}
disk_mib=${DISK_MIB:-32}
full=${FULL:-0}

root=$(mktemp -d /tmp/pibbo-log-flood-XXXXXX)
dir=
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill -KILL "$pid" 2>/dev/null || true
    wait
  fi
  # (lazily where a child of a program that was no server holds it still)
  if [ -n "$dir" ]; then umount "$dir" 2>/dev/null || umount -l "$dir" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The client: `flood PORT COUNT CONNECTIONS SECONDS`, `login PORT` and
# `upload PORT STAMP`; the one account's name and password are its own.
client() {
  # (bounded: the flood stops itself after 120 s, a request waits 30 s;
  # the game's requests from game_requests.py beside this script)
  BENCH_DIR=$bench timeout -s KILL 180 python3 - "$@" <<'PY'
import os, socket, struct, sys, threading, time

sys.path.insert(0, os.environ["BENCH_DIR"])
from game_requests import login_target, upload_target

NAME, PASSWORD = "logflood", "flood-secret"

def get(port, target):
    s = socket.socket()
    s.settimeout(30)
    s.bind(("127.0.0.2", 0))
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET " + target.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
    reply = b""
    try:
        while True:
            got = s.recv(65536)
            if not got:
                break
            reply += got
    except OSError as e:
        reply += b" (" + str(e).encode() + b")"
    s.close()
    status = reply.split(b"\r\n", 1)[0].decode(errors="replace")
    body = reply.split(b"\r\n\r\n", 1)[1].strip() if b"\r\n\r\n" in reply else b""
    return status + " " + body.decode(errors="replace")

def flood(port, count, width, seconds):
    head = b"Host: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 100\r\n\r\n"
    reset = struct.pack("ii", 1, 0)
    end = time.monotonic() + seconds
    lock = threading.Lock()
    state = {"next": 0, "sent": 0, "failed": {}}

    def one():
        while time.monotonic() < end:
            with lock:
                i = state["next"]
                if i >= count:
                    return
                state["next"] = i + 1
            s = socket.socket()
            s.settimeout(5)
            try:
                s.bind(("127.0.0.3", 0))
                s.connect(("127.0.0.1", port))
                s.sendall(b"POST /TARGET-%d HTTP/1.1\r\n" % i + head)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, reset)
                with lock:
                    state["sent"] += 1
            except OSError as e:
                with lock:
                    state["failed"][e.strerror] = state["failed"].get(e.strerror, 0) + 1
            finally:
                s.close()

    t0 = time.monotonic()
    threads = [threading.Thread(target=one) for _ in range(width)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    failed = ", ".join("%d %s" % (n, why) for why, n in sorted(state["failed"].items()))
    print("sent %d of %d in %.1f s from 127.0.0.3, %d connections at once%s" %
          (state["sent"], count, time.monotonic() - t0, width, "; not sent: " + failed if failed else ""))

what, port = sys.argv[1], int(sys.argv[2])
if what == "flood":
    flood(port, int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]))
elif what == "login":
    print("login: " + get(port, login_target(NAME, PASSWORD)))
else:
    print("upload: " + get(port, upload_target(NAME, PASSWORD, sys.argv[3])))
PY
}

# Seconds since the server said it listens, to a tenth.
since() {
  awk -v a="$listened" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'
}
# Waits up to $2 tenths of a second for a line of the server's standard
# error matching the pattern $1: true once there is one.
wait_for() {
  w=0
  while [ $w -lt "$2" ]; do
    grep -q -- "$1" "$run/err" && return 0
    sleep 0.1
    w=$((w + 1))
  done
  grep -q -- "$1" "$run/err"
}
lines() { wc -l <"$run/err" | tr -d ' '; }
# The lines $1+1 to $2 of the server's standard error, headed $3: the
# flood's own past the first 20 of the whole are counted, not printed.
show() {
  echo "  $3:"
  awk -v from="$1" -v to="$2" 'NR > from && NR <= to {
      if (NR > 20 && index($0, "/TARGET-")) { left++; next }
      print "    " $0
    }
    END { if (left) print "    (" left " more lines naming /TARGET-, not shown)" }' "$run/err"
}

moved_line='the database .*scores\.db.* while the server ran'
full_line='cannot store a game: .*full'
k=0
for one in "$@"; do
  k=$((k + 1))
  server=$(given_program "$one")
  # Its outputs beside the tmpfs, which holds the database alone: a full
  # disk takes none of its lines.
  run=$root/$k
  dir=$run/disk
  mkdir -p "$dir"
  mount -t tmpfs -o "size=${disk_mib}m,mode=0700" tmpfs "$dir"
  echo "== $server"
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); database on a tmpfs of $disk_mib MiB"
  # (the status file once it ends)
  (
    cd "$dir" || exit 1
    "$server" --port 0 --db "$dir/scores.db" >"$run/out" 2>"$run/err" &
    echo $! >"$run/pid"
    status=0
    wait $! || status=$?
    echo $status >"$run/status"
  ) &
  while [ ! -s "$run/pid" ]; do sleep 0.05; done
  pid=$(cat "$run/pid")
  w=0
  while [ $w -lt 300 ] && [ ! -s "$run/status" ] && ! grep -q '^listening on' "$run/out"; do
    sleep 0.1
    w=$((w + 1))
  done
  listened=$(date +%s.%N)
  if ! grep -q '^listening on' "$run/out"; then
    said=$(cat "$run/err" "$run/out" | head -n 5 | tr '\n' '|' | sed 's/|$//; s/|/ | /g')
    if [ -s "$run/status" ]; then
      how="it ended with status $(cat "$run/status")"
    else
      how="it did not say it listens within 30 s"
    fi
    echo "$0: $server never said it listens: $how; it said: ${said:-nothing}" >&2
    exit 1
  fi
  port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$run/out" | head -n 1)
  if [ "$full" = 1 ]; then
    client login "$port" | sed 's/^/  /'
  fi
  client flood "$port" "$flood" "$connections" 120 | sed 's/^/  /'
  echo "  flood ended $(since) s after the server said it listens"
  at_flood=$(lines)
  at_full=$at_flood
  full_told=
  if [ "$full" = 1 ]; then
    dd if=/dev/zero of="$dir/fill" bs=64k 2>/dev/null || true
    n=0
    while [ $n -lt 5 ]; do
      n=$((n + 1))
      answer=$(client upload "$port" $((1000000 + n)))
      echo "  $answer, $(since) s after the server said it listens"
      case $answer in *"NOT SAVED"*) break ;; esac
    done
    if wait_for "$full_line" 50; then full_told=yes; else full_told=no; fi
    rm -f "$dir/fill"
    at_full=$(lines)
  fi
  mv "$dir/scores.db" "$dir/scores.db.moved"
  moved_at=$(since)
  echo "  database moved $moved_at s after the server said it listens"
  case $moved_at in
    [6-9][0-9].* | [0-9][0-9][0-9]*) echo "  (after the server's first minute of messages: its count of kinds began again)" ;;
  esac
  moved0=$(date +%s.%N)
  if wait_for "$moved_line" 150; then
    moved_told="yes, within $(awk -v a="$moved0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
  else
    moved_told="no, not within 15 s"
  fi
  at_move=$(lines)
  gone=
  [ -s "$run/status" ] && gone="; it had ended before it, with status $(cat "$run/status")"
  kill -TERM "$pid" 2>/dev/null || true
  w=0
  while [ $w -lt 300 ] && [ ! -s "$run/status" ]; do
    sleep 0.1
    w=$((w + 1))
  done
  if [ -s "$run/status" ]; then
    ended="status $(cat "$run/status")"
  else
    kill -KILL "$pid" 2>/dev/null || true
    ended="killed: not ended 30 s after SIGTERM"
  fi
  wait
  pid=
  echo "  stopped by SIGTERM: $ended$gone"
  echo "  standard error, $(lines) lines ($(grep -c -- '/TARGET-' "$run/err" || true) naming /TARGET-):"
  show 0 "$at_flood" "by the flood's end"
  if [ "$full" = 1 ]; then show "$at_flood" "$at_full" "with the disk full"; fi
  show "$at_full" "$at_move" "after the move, up to 15 s"
  show "$at_move" "$(lines)" "at the stop"
  echo "  the moved database told: $moved_told (at all: $(grep -q -- "$moved_line" "$run/err" && echo yes || echo no))"
  if [ "$full" = 1 ]; then
    echo "  the full disk told: $full_told (at all: $(grep -q -- "$full_line" "$run/err" && echo yes || echo no))"
  fi
  umount "$dir"
  dir=
done
