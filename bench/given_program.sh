# Sourced by the bench scripts that run programs they are given (not run
# by itself). The scripts run their servers from folders of their own, so
# each program given is found once, at the start, before any cd.

# given_program NAME: NAME as an absolute path, found as the shell would
# run it: a name with a slash from the folder the command was typed in, a
# bare name on PATH. Prints nothing and returns 1 when it names no
# executable file. (Both work under set -e.)
given_program() {
  case $1 in
    "") return 1 ;;
    */*) gp_found=$1 ;;
    *)
      gp_found=
      gp_rest=$PATH:
      while [ -n "$gp_rest" ]; do
        gp_dir=${gp_rest%%:*}
        gp_rest=${gp_rest#*:}
        if [ -f "${gp_dir:-.}/$1" ] && [ -x "${gp_dir:-.}/$1" ]; then
          gp_found=${gp_dir:-.}/$1
          break
        fi
      done
      ;;
  esac
  [ -n "$gp_found" ] && [ -f "$gp_found" ] && [ -x "$gp_found" ] || return 1
  case $gp_found in
    /*) echo "$gp_found" ;;
    *) echo "$(cd "$(dirname "$gp_found")" && pwd)/$(basename "$gp_found")" ;;
  esac
}

# given_server SCRIPT NAME: NAME as an absolute path once it has been
# started on a fresh database in a folder of its own and said "listening
# on" (30 s at the most; then it is stopped). Otherwise SCRIPT exits: 2
# when NAME names no program, 1 when the program did not serve, with a
# line that names it and tells how it ended and what it said.
given_server() {
  gs_path=$(given_program "$2") || {
    echo "$1: $2 is no program (no executable file by that name)" >&2
    exit 2
  }
  gs_dir=$(mktemp -d /tmp/pibbo-given-server-XXXXXX)
  (
    cd "$gs_dir" || exit 1
    "$gs_path" --port 0 --db "$gs_dir/scores.db" >"$gs_dir/out" 2>"$gs_dir/err" &
    echo $! >"$gs_dir/pid"
    gs_status=0
    wait $! || gs_status=$?
    echo $gs_status >"$gs_dir/status"
  ) &
  gs_waiter=$!
  gs_k=0
  while [ $gs_k -lt 300 ] && [ ! -s "$gs_dir/status" ] && ! grep -q '^listening on' "$gs_dir/out" 2>/dev/null; do
    sleep 0.1
    gs_k=$((gs_k + 1))
  done
  gs_listened=no
  grep -q '^listening on' "$gs_dir/out" 2>/dev/null && gs_listened=yes
  gs_ended=$(cat "$gs_dir/status" 2>/dev/null || true)
  if [ -z "$gs_ended" ]; then
    # SIGTERM, and SIGKILL 10 s later.
    while [ ! -s "$gs_dir/pid" ]; do sleep 0.05; done
    kill "$(cat "$gs_dir/pid")" 2>/dev/null || true
    gs_k=0
    while [ $gs_k -lt 100 ] && [ ! -s "$gs_dir/status" ]; do
      sleep 0.1
      gs_k=$((gs_k + 1))
    done
    [ -s "$gs_dir/status" ] || kill -KILL "$(cat "$gs_dir/pid")" 2>/dev/null || true
  fi
  wait "$gs_waiter" 2>/dev/null || true
  if [ $gs_listened = no ]; then
    if [ -n "$gs_ended" ]; then
      gs_how="it ended with status $gs_ended without saying it listens"
    else
      gs_how="it did not say it listens within 30 s"
    fi
    gs_said=$(cat "$gs_dir/err" "$gs_dir/out" 2>/dev/null | head -n 5 | tr '\n' '|' | sed 's/|$//; s/|/ | /g')
    echo "$1: $gs_path never ran as a server: $gs_how; it said: ${gs_said:-nothing}" >&2
    rm -rf "$gs_dir"
    exit 1
  fi
  rm -rf "$gs_dir"
  echo "$gs_path"
}
