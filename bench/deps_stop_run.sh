#!/bin/sh
# What a user with sudo meets after stopping `sudo sh tools/deps.sh` while
# dpkg unpacks, and on the run after, in fresh Debian roots (never this
# machine's own package database). Needs root, debootstrap and tmux.
#   sh bench/deps_stop_run.sh base FOLDER [SUITE]
#     makes FOLDER/base, a minimal root of SUITE (bookworm by default) with
#     sudo, a user "pib" who may use it without a password, and the
#     packages of the whole list and of the score server's set downloaded
#     but not installed. BASE_FROM=ROOT copies a minimal root made before
#     (debootstrap --variant=minbase with sudo) instead of making one.
#   sh bench/deps_stop_run.sh run FOLDER NAME REV MODE [ARGS]
#     MODE: ctrlc|term|kill9|kill9dep|kill9rand|kill9reinst|none
#     copies FOLDER/base to FOLDER/NAME, lays this repository's REV there
#     as pib's tree, and in pib's shell in tmux (a terminal of its own)
#     types `sudo sh tools/deps.sh ARGS` (ARGS: pibbo-scoreserver by
#     default). At the 15th package unpacked it presses Ctrl+C (ctrlc),
#     sends SIGTERM to deps.sh alone (term) or kills dpkg with SIGKILL
#     (kill9). kill9dep kills dpkg with SIGKILL as it begins to unpack
#     the files of the package after the first one, in the order apt-get
#     unpacks them (as `apt-get -s` shows it), that depends on one
#     unpacked after it: bench/kill_at_unpack.cpp, built here and loaded
#     into the root's programs for that run alone, kills it as its
#     dpkg-deb opens that package's archive.
#     (The whole list has such packages, the server's set none.)
#     kill9rand kills every dpkg of the root with SIGKILL at a random
#     moment: after a random one of the lines dpkg writes as it begins to
#     unpack or to set up a package (twice as many as apt-get installs
#     packages: a run that ends first is not killed), and a random 0 to
#     499 ms more. kill9reinst kills dpkg right after it has written a
#     package, one chosen at random of those apt-get installs, as unpacked
#     with its reinstall-required flag still set (kill_at_unpack.cpp,
#     /etc/kill-at-reinstreq), before it clears the flag.
#     Once that run and the package tools have ended, it runs
#     `sh tools/deps.sh ARGS` as pib alone, then the sudo command again.
#     With BESIDE=REV2, the root as the kill left it is first copied to
#     FOLDER/NAME-beside with REV2's tree laid as pib's instead, where the
#     same two commands run too: both trees' next runs meet the same state.
#     Prints per run its exit code, the files in build/ not pib's, and
#     dpkg's state after (journal files, lines of `dpkg --audit`, the
#     packages left to be reinstalled), and last a line "summary: ...";
#     keeps the outputs and logs in FOLDER/results/NAME.*, and removes the
#     root(s).
#   FOLDER (which must be there) and BASE_FROM may be named from the
#   folder the command is typed in.
set -u
# FOLDER and BASE_FROM as absolute paths, before the cd below: the
# processes in a root are told by the root's path as the kernel gives it.
case ${1-} in
  base | run)
    if [ $# -ge 2 ]; then
      folder=$(cd "$2" 2>/dev/null && pwd -P) || { echo "no folder $2" >&2; exit 2; }
    fi
    ;;
esac
if [ "${1-}" = base ] && [ -n "${BASE_FROM:-}" ]; then
  from=$(cd "$BASE_FROM" 2>/dev/null && pwd -P) || { echo "no folder BASE_FROM=$BASE_FROM" >&2; exit 2; }
  BASE_FROM=$from
fi
cd "$(dirname "$0")/.." || exit 1
repo=$(pwd)
usage() {
  echo "usage: sh bench/deps_stop_run.sh base FOLDER [SUITE]" >&2
  echo "       sh bench/deps_stop_run.sh run FOLDER NAME REV MODE [ARGS]" >&2
  echo "  MODE: ctrlc|term|kill9|kill9dep|kill9rand|kill9reinst|none (told at the top of this file)" >&2
  exit 2
}
what=${1-}
case $what in
  base) case $# in 2 | 3) ;; *) usage ;; esac ;;
  run)
    case $# in 5 | 6) ;; *) usage ;; esac
    case $5 in
      ctrlc | term | kill9 | kill9dep | kill9rand | kill9reinst | none) ;;
      *) echo "no mode $5" >&2; usage ;;
    esac
    ;;
  *) usage ;;
esac
base=$folder/base
if [ "$what" = base ]; then
  if [ -n "${BASE_FROM:-}" ]; then
    cp -a "$BASE_FROM" "$base" || exit 1
  else
    debootstrap --variant=minbase --include=sudo "${3:-bookworm}" "$base" http://deb.debian.org/debian >"$folder/debootstrap.log" 2>&1 ||
      { tail "$folder/debootstrap.log"; exit 1; }
  fi
  cp /etc/resolv.conf "$base/etc/resolv.conf"
  printf '127.0.0.1 localhost\n127.0.1.1 %s\n' "$(hostname)" >"$base/etc/hosts"
  chroot "$base" sh -c 'useradd -m -s /bin/bash -G sudo pib &&
    echo "pib ALL=(ALL:ALL) NOPASSWD: ALL" >/etc/sudoers.d/pib && chmod 440 /etc/sudoers.d/pib &&
    apt-get update -q >/dev/null' || exit 1
  # The whole list, as this tree's deps.sh names it to pib there.
  mkdir "$base/tmp/tree"
  git -C "$repo" archive HEAD tools | tar -x -C "$base/tmp/tree"
  chmod -R a+rX "$base/tmp/tree"
  all=$(chroot "$base" su pib -c "cd /tmp/tree && sh tools/deps.sh" 2>&1 |
    sed -n 's/^deps.sh: missing: *\(.*\); to install them.*/\1/p')
  rm -rf "$base/tmp/tree"
  # shellcheck disable=SC2086 # a list.
  chroot "$base" apt-get install -y -q --download-only --no-install-recommends \
    cmake g++ make pkg-config libsqlite3-dev libsodium-dev libmicrohttpd-dev $all >/dev/null
  exit
fi
name=$3 rev=$4 mode=$5 args=${6-pibbo-scoreserver}
r=$folder/$name
sess=deps-stop-$name
mkdir -p "$folder/results"
if [ -e "$r" ]; then
  echo "$r is there already"
  exit 1
fi
cp -a "$base" "$r"
# lay_tree REV: REV's tree as pib's in $r.
lay_tree() {
  rm -rf "$r/home/pib/tree"
  mkdir "$r/home/pib/tree"
  git -C "$repo" archive "$1" | tar -x -C "$r/home/pib/tree"
  chroot "$r" chown -R pib:pib /home/pib/tree
}
lay_tree "$rev"
log=$r/home/pib/tree/build/deps.log
# open_root: the mounts in $r and pib's shell in tmux, in pib's tree.
open_root() {
  mount -t proc proc "$r/proc"
  mount --rbind /dev "$r/dev"
  mount --make-rslave "$r/dev"
  tmux new-session -d -s "$sess" -x 200 -y 50 "chroot $r su -l pib"
  sleep 1
  type_line "PROMPT_COMMAND='echo \$? >/tmp/rc'; cd tree"
  wait_prompt 20 >/dev/null
}
# close_root: ends the session, every process left in $r and the mounts.
close_root() {
  tmux kill-session -t "$sess"
  sleep 1
  for p in $(procs '*'); do kill -s KILL "$p"; done
  sleep 0.5
  umount -R "$r/dev"
  umount "$r/proc"
  if findmnt -rn -o TARGET | grep -q "^$r/"; then
    echo "mounts left under $r: not removed"
    exit 1
  fi
}
# The packages dpkg left to be reinstalled in $r ("reinstreq").
reinstreq() {
  chroot "$r" dpkg-query -W -f='${Status} ${binary:Package}\n' 2>/dev/null | awk '$2 == "reinstreq" { print $4 }' | tr '\n' ' '
}
# A random number from 0 to $1 - 1.
random_below() {
  echo $(( $(od -An -N4 -tu4 /dev/urandom | tr -d ' ') % $1 ))
}
# The processes in the root whose name matches $1.
procs() {
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$r" ] || continue
    c=$(cat "$p/comm" 2>/dev/null) || continue
    # shellcheck disable=SC2254 # $1 is a pattern.
    case $c in $1) echo "${p#/proc/}" ;; esac
  done
}
# Types a command line into pib's shell, whose prompt writes the exit code
# of the line before to /tmp/rc; waits (at most $2 half seconds) for it.
type_line() {
  rm -f "$r/tmp/rc"
  tmux send-keys -t "$sess" "$1" Enter
}
wait_prompt() {
  i=0
  while [ ! -s "$r/tmp/rc" ] && [ $i -lt "$1" ]; do
    sleep 0.5
    i=$((i + 1))
  done
  [ -s "$r/tmp/rc" ] && cat "$r/tmp/rc"
}
unpacked() {
  n=$(grep -c '^Unpacking' "$log" 2>/dev/null)
  echo "${n:-0}"
}
# The lines dpkg writes as it begins to unpack or to set up a package.
steps() {
  n=$(grep -c -E '^(Unpacking|Setting up) ' "$log" 2>/dev/null)
  echo "${n:-0}"
}
state() {
  echo "$1: exit $2, not pib's in build/: $(find "$r/home/pib/tree/build" ! -user pib 2>/dev/null | wc -l)," \
    "dpkg journal files: $(find "$r/var/lib/dpkg/updates" -type f | wc -l), dpkg --audit lines: $(chroot "$r" dpkg --audit 2>/dev/null | wc -l)," \
    "to reinstall: $(reinstreq | wc -w)"
}
# install_order: what deps.sh would install in $r (as pib alone it names
# it), one a line in apt-get's order of unpacking, into $r/tmp/order.
install_order() {
  wanted=$(chroot "$r" su pib -c "cd /home/pib/tree && sh tools/deps.sh $args" 2>&1 |
    sed -n 's/^deps.sh: missing: *\(.*\); to install them.*/\1/p')
  # shellcheck disable=SC2086 # $wanted is a list.
  chroot "$r" apt-get install -s --no-install-recommends $wanted 2>/dev/null | awk '/^Inst /{print $2}' >"$r/tmp/order"
}
# load_killer FILE PACKAGE: bench/kill_at_unpack.cpp, built here (the root
# has no compiler yet), loaded into the root's programs, aimed at PACKAGE
# by $r/etc/FILE; where it cannot be built, nothing is killed (mode none).
load_killer() {
  if c++ -std=c++20 -O2 -shared -fPIC -o "$r/usr/local/lib/kill_at_unpack.so" bench/kill_at_unpack.cpp -ldl; then
    echo "$2" >"$r/etc/$1"
    echo /usr/local/lib/kill_at_unpack.so >"$r/etc/ld.so.preload"
  else
    echo "bench/kill_at_unpack.cpp could not be built: nothing killed"
    mode=none
  fi
}
if [ "$mode" = kill9rand ] || [ "$mode" = kill9reinst ]; then
  install_order
  count=$(wc -l <"$r/tmp/order")
  if [ "$count" = 0 ]; then
    echo "nothing to install: nothing killed"
    mode=none
  elif [ "$mode" = kill9rand ]; then
    at_step=$(( $(random_below $((2 * count))) + 1 )) at_ms=$(random_below 500)
    echo "to be killed after dpkg's step $at_step of $((2 * count)) (each of $count packages unpacked, set up) and $at_ms ms"
  else
    aim=$(sed -n "$(( $(random_below "$count") + 1 ))p" "$r/tmp/order")
    aim=${aim%%:*}
    echo "to be killed once dpkg has written $aim unpacked with its reinstall-required flag set"
    load_killer kill-at-reinstreq "$aim"
  fi
fi
if [ "$mode" = kill9dep ]; then
  # The first package of what deps.sh would install that depends on one
  # unpacked after it (a dependency met by none unpacked or installed
  # before it, but by one after: by its name or one it provides).
  install_order
  aim=$({
    chroot "$r" dpkg-query -W -f='Installed: ${Package}\nProvides: ${Provides}\n\n'
    # shellcheck disable=SC2046 # one name a line.
    chroot "$r" apt-cache show --no-all-versions $(cat "$r/tmp/order")
  } | awk -v order="$r/tmp/order" '
    BEGIN { while ((getline p <order) > 0) pos[p] = ++n; name[n + 1] = "" }
    function met(list, at, m, alts, k, a, i) {
      m = split(list, alts, "|")
      for (k = 1; k <= m; k++) {
        split(alts[k], a, " "); sub(/:.*/, "", a[1])
        if (a[1] in have) return 1
        if ((a[1] in pos) && pos[a[1]] < at) return 1
        if ((a[1] in by) && by[a[1]] < at) return 1
      }
      for (k = 1; k <= m; k++) {
        split(alts[k], a, " "); sub(/:.*/, "", a[1])
        if ((a[1] in pos) && pos[a[1]] > at) return a[1]
        if ((a[1] in by) && by[a[1]] > at) return a[1]
      }
      return 1
    }
    /^Installed: / { installed = 1; have[$2] = 1; next }
    /^Package: / { installed = 0; at = pos[$2]; name[at] = $2; next }
    /^(Depends|Pre-Depends): / { sub(/^[^:]*: /, ""); needs[at] = needs[at] "," $0; next }
    /^Provides: / {
      sub(/^Provides: */, ""); m = split($0, list, ",")
      for (k = 1; k <= m; k++) {
        split(list[k], a, " ")
        if (a[1] == "") continue
        if (installed) have[a[1]] = 1
        else if (!(a[1] in by) || by[a[1]] > at) by[a[1]] = at
      }
    }
    END {
      for (i = 1; i < n; i++) {
        m = split(needs[i], groups, ",")
        for (g = 1; g <= m; g++) {
          if (groups[g] ~ /^ *$/) continue
          d = met(groups[g], i)
          if (d != 1) { print name[i + 1], name[i], d; exit }
        }
      }
    }')
  if [ -z "$aim" ]; then
    echo "no package to install depends on one unpacked after it: nothing killed"
    mode=none
  else
    kill_at=${aim%% *} dep=${aim##* } unpacked=${aim#* }
    unpacked=${unpacked%% *}
    echo "killed as it unpacks $kill_at, after $unpacked, which depends on $dep, unpacked later"
    load_killer kill-at-unpack "$kill_at"
  fi
fi
open_root
type_line "sudo sh tools/deps.sh $args >/tmp/out1 2>&1"
if [ "$mode" = kill9rand ]; then
  # At most 20 minutes for the step, then 2 s for a dpkg to kill.
  i=0
  while [ "$(steps)" -lt "$at_step" ] && [ ! -s "$r/tmp/rc" ] && [ $i -lt 12000 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  if [ "$(steps)" -ge "$at_step" ]; then
    sleep "$(printf '0.%03d' "$at_ms")"
    i=0 killed=""
    while [ -z "$killed" ] && [ ! -s "$r/tmp/rc" ] && [ $i -lt 20 ]; do
      for p in $(procs dpkg); do kill -s KILL "$p" && killed="$killed $p"; done
      [ -n "$killed" ] || sleep 0.1
      i=$((i + 1))
    done
    echo "killed dpkg (${killed:-none found}) at step $(steps) of $((2 * count))"
  else
    echo "the run ended at step $(steps), before step $at_step: not killed"
  fi
elif [ "$mode" != none ] && [ "$mode" != kill9dep ] && [ "$mode" != kill9reinst ]; then
  i=0
  while [ "$(unpacked)" -lt 15 ] && [ $i -lt 1200 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  echo "stopped ($mode) at $(unpacked) packages unpacked"
  case $mode in
    ctrlc) tmux send-keys -t "$sess" C-c ;;
    term)
      for p in $(procs sh); do
        if grep -q tools/deps.sh "/proc/$p/cmdline"; then kill -s TERM "$p"; fi
      done ;;
    kill9)
      for p in $(procs dpkg); do
        if grep -q -- --unpack "/proc/$p/cmdline"; then kill -s KILL "$p"; fi
      done ;;
  esac
fi
rc=$(wait_prompt 1200) || rc="none in 10 minutes"
echo "packages unpacked by the end of the first run: $(unpacked)"
# What the package tools still do after, if anything, is let end.
i=0
while [ -n "$(procs 'apt*')$(procs 'dpkg*')" ] && [ $i -lt 240 ]; do
  sleep 0.5
  i=$((i + 1))
done
state "first run" "$rc"
first=$rc
rm -f "$r/etc/ld.so.preload" "$r/etc/kill-at-unpack" "$r/etc/kill-at-reinstreq" "$r/usr/local/lib/kill_at_unpack.so"
if [ "$mode" = kill9dep ]; then
  for p in "$unpacked" "$kill_at" "$dep"; do
    echo "after the kill: $p $(chroot "$r" dpkg-query -W -f='${Status}' "$p" 2>/dev/null || echo not known)"
  done
fi
killed=$(grep -c -E 'Sub-process /usr/bin/dpkg (exited unexpectedly|received signal)' "$log" 2>/dev/null)
left=$(reinstreq)
# With the state each was left in (unpacked, half-installed).
left_how=$(chroot "$r" dpkg-query -W -f='${Status} ${binary:Package}\n' 2>/dev/null |
  awk '$2 == "reinstreq" { print $4 "(" $3 ")" }' | tr '\n' ' ')
echo "after the first run: dpkg killed: $([ "${killed:-0}" -gt 0 ] && echo yes || echo no)," \
  "left to reinstall: ${left_how:-none}"
cp "$log" "$folder/results/$name.log1" 2>/dev/null
cp "$r/tmp/out1" "$folder/results/$name.out1"
close_root
roots=$r
if [ -n "${BESIDE:-}" ]; then
  cp -a "$r" "$r-beside"
  roots="$r $r-beside"
fi
summary="summary: $name $mode killed=$([ "${killed:-0}" -gt 0 ] && echo 1 || echo 0) reinstreq=$(echo $left | wc -w)${left_how:+ ($left_how)}"
# The user's next two commands in each root: $rev's tree, and BESIDE's.
for r in $roots; do
  tag=$rev tail=""
  if [ "$r" != "$folder/$name" ]; then
    tag=$BESIDE tail=.beside
    lay_tree "$BESIDE"
    echo "beside: $BESIDE's tree in the same state"
  fi
  log=$r/home/pib/tree/build/deps.log
  sess=deps-stop-$name${tail:+-beside}
  open_root
  type_line "sh tools/deps.sh $args >/tmp/out-user 2>&1"
  rc=$(wait_prompt 120) || rc="none in 1 minute"
  echo "as pib alone: exit $rc, lines naming dpkg --configure -a: $(grep -c 'dpkg --configure -a' "$r/tmp/out-user")," \
    "naming apt-get install --reinstall: $(grep -c 'apt-get install --reinstall' "$r/tmp/out-user")"
  type_line "sudo sh tools/deps.sh $args >/tmp/out2 2>&1"
  rc=$(wait_prompt 1200) || rc="none in 10 minutes"
  state "second run" "$rc"
  echo "second run said \"dpkg was interrupted\": $(grep -c 'dpkg was interrupted' "$r/tmp/out2") times," \
    "\"very bad inconsistent state\": $(grep -c 'very bad inconsistent state' "$r/tmp/out2") times"
  summary="$summary $(printf '%.7s' "$tag")=$rc"
  for f in out-user out2; do cp "$r/tmp/$f" "$folder/results/$name$tail.$f"; done
  cp "$log" "$folder/results/$name$tail.log2" 2>/dev/null
  close_root
  rm -rf --one-file-system "$r"
done
echo "$summary first=$first"
