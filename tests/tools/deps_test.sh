#!/bin/sh
# tools/deps.sh and tools/build.sh for a user with sudo, in a copy of tools/
# in a scratch tree of the user "nobody", with stand-ins for apt-get, dpkg
# and dpkg-query first in PATH (packages missing until apt-get installs
# them) and a dpkg folder of the test's own (DPKG_ADMINDIR):
# - the user is told the sudo command that installs what is missing;
# - deps.sh through sudo leaves nothing in the tree root's, build/ that
#   root made before included, whether it installs or finds nothing missing,
#   and also when stopped by a signal while apt-get installs (it ends by
#   that signal; it sends apt-get none: a Ctrl+C reaches apt-get itself,
#   and after a SIGTERM or SIGHUP to deps.sh alone it waits for apt-get);
# - a dpkg left interrupted (a journal in updates/, or a package's status
#   half done) is mended by `dpkg --configure -a` before anything is
#   installed, and named to the user; where that fails on packages that
#   lack what they depend on, by `apt-get install -f` after it; and
#   packages dpkg left to be reinstalled ("reinstreq", killed in the middle
#   of one), which neither can set up, are installed again by name with
#   `apt-get install --reinstall` before `apt-get install -f`, and named to
#   the user;
# - giving back follows no link out of the tree, not even a folder of the
#   user's swapped for a link once root's files in it were found;
# - build.sh in a build/ with root's files says how to take them over.
# Usage: sh deps_test.sh SOURCE_DIR. Needs root (ends with 77 otherwise).
set -u
src=$1
if [ "$(id -u)" != 0 ]; then
  echo "skipped: only root can act as the user nobody and as sudo"
  exit 77
fi
if ! uid=$(id -u nobody 2>/dev/null) || ! command -v setpriv >/dev/null; then
  echo "skipped: no user nobody, or no setpriv"
  exit 77
fi
gid=$(id -g nobody)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
tree=$scratch/tree
mkdir -p "$tree" "$scratch/bin" "$scratch/state"
cp -R "$src/tools" "$tree/tools"
chown -R "$uid:$gid" "$tree"
chmod 777 "$scratch/state"

# Stand-ins: every package is missing until `apt-get install` ran.
mkdir -p "$scratch/admin/updates"
# dpkg-query -W with a package's name; without one, all packages' status
# (one of them unpacked while state/unconfigured is there, and those named
# in state/reinstreq unpacked with the reinstall-required flag), followed
# by the package's name where the format asks for it.
cat >"$scratch/bin/dpkg-query" <<EOF
#!/bin/sh
[ "\$1" = -W ] || exit 1
if [ \$# = 2 ]; then
  name=""
  case "\$2" in *binary:Package*) name=" libstand-in" ;; esac
  echo "install ok installed\$name"
  [ ! -e "$scratch/state/unconfigured" ] || echo "install ok unpacked\$name"
  if [ -e "$scratch/state/reinstreq" ]; then
    while read -r p; do
      case "\$2" in *binary:Package*) echo "install reinstreq unpacked \$p" ;; *) echo "install reinstreq unpacked" ;; esac
    done <"$scratch/state/reinstreq"
  fi
  exit 0
fi
[ -e "$scratch/state/installed" ] && printf 'install ok installed'
EOF
# With state/hold, `apt-get install` goes on until state/release appears
# (30 s at most), its pid in state/apt.pid; state/installed marks its end.
# Like apt-get, it takes SIGINT (unless ignored from its start) as the sign
# to stop where it can, and ends at once on SIGTERM; it notes either in
# state/apt.signals. While state/locked is there it installs nothing; while
# state/broken is (packages unpacked that lack what they depend on) it
# installs nothing but with -f, which mends that. Like apt-get, it refuses
# to run while dpkg's journal holds changes. The packages named in
# state/reinstreq are mended only by `--reinstall` naming each of them
# (dpkg refuses to set them up: anything else fails on them).
cat >"$scratch/bin/apt-get" <<EOF
#!/bin/sh
echo "apt-get \$*" >>"$scratch/state/apt.log"
[ "\$1" = update ] && exit 0
if [ -e "$scratch/state/locked" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend" >&2
  exit 100
fi
if [ -n "\$(ls "$scratch/admin/updates" | grep -x '[0-9]*')" ]; then
  echo "E: dpkg was interrupted, you must manually run 'dpkg --configure -a' to correct the problem." >&2
  exit 100
fi
if [ -e "$scratch/state/reinstreq" ]; then
  case " \$* " in
    *" --reinstall "*)
      while read -r p; do
        case " \$* " in *" \$p "*) ;; *) echo "E: \$p not reinstalled" >&2; exit 100 ;; esac
      done <"$scratch/state/reinstreq"
      rm "$scratch/state/reinstreq" ;;
    *)
      echo "dpkg: error processing package \$(head -n 1 "$scratch/state/reinstreq") (--configure):" >&2
      echo " package is in a very bad inconsistent state; you should" >&2
      echo " reinstall it before attempting configuration" >&2
      exit 100 ;;
  esac
fi
case " \$* " in
  *" -f "*)
    rm -f "$scratch/state/broken" "$scratch/state/unconfigured" "$scratch/admin/updates/"*
    exit 0 ;;
esac
if [ -e "$scratch/state/broken" ]; then
  echo "E: Unmet dependencies. Try 'apt --fix-broken install' with no packages (or specify a solution)." >&2
  exit 100
fi
if [ -e "$scratch/state/hold" ]; then
  trap 'echo INT >>"$scratch/state/apt.signals"; exit 100' INT
  trap 'echo TERM >>"$scratch/state/apt.signals"; exit 143' TERM
  echo \$\$ >"$scratch/state/apt.pid.new"
  mv "$scratch/state/apt.pid.new" "$scratch/state/apt.pid"
  i=0
  while [ ! -e "$scratch/state/release" ] && [ \$i -lt 300 ]; do sleep 0.1; i=\$((i + 1)); done
fi
touch "$scratch/state/installed"
EOF
# dpkg --configure -a (noted in state/apt.log) clears state/unconfigured
# and the journal, or fails while state/locked is there; while
# state/broken is, it folds the journal in and fails on the dependencies.
cat >"$scratch/bin/dpkg" <<EOF
#!/bin/sh
case "\$*" in
  "--configure -a")
    echo "dpkg \$*" >>"$scratch/state/apt.log"
    if [ -e "$scratch/state/locked" ]; then
      echo "dpkg: error: dpkg frontend lock was locked by another process" >&2
      exit 2
    fi
    rm -f "$scratch/admin/updates/"*
    if [ -e "$scratch/state/reinstreq" ]; then
      echo "dpkg: error processing package \$(head -n 1 "$scratch/state/reinstreq") (--configure):" >&2
      echo " package is in a very bad inconsistent state; you should" >&2
      exit 1
    fi
    if [ -e "$scratch/state/broken" ]; then
      echo "dpkg: dependency problems prevent configuration of libstand-in:" >&2
      echo "Errors were encountered while processing:" >&2
      exit 1
    fi
    rm -f "$scratch/state/unconfigured" ;;
  *) exit 2 ;;
esac
EOF
printf '#!/bin/sh\nexit 1\n' >"$scratch/bin/apt-cache"
chmod 755 "$scratch/bin/"*
path=$scratch/bin:$PATH

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}
as_user() {
  setpriv --reuid="$uid" --regid="$gid" --clear-groups env -i HOME=/ PATH="$path" \
    DPKG_ADMINDIR="$scratch/admin" "$@"
}
as_sudo() {
  env -i HOME=/root PATH="$path" DPKG_ADMINDIR="$scratch/admin" SUDO_UID="$uid" SUDO_GID="$gid" \
    SUDO_USER=nobody "$@"
}
root_files() {
  find "$tree" -user 0 | sed "s|^$tree/||"
}

# What the user is told, for each way deps.sh is called.
for args in "" pibbo-scoreserver; do
  out=$(as_user sh "$tree/tools/deps.sh" $args 2>&1)
  code=$?
  want="sudo sh tools/deps.sh${args:+ $args}"
  [ $code = 1 ] || fail "deps.sh $args as the user ended with $code, not 1"
  printf '%s\n' "$out" | grep -qx "  $want" || fail "deps.sh $args as the user does not name \"$want\": $out"
done
[ ! -e "$scratch/state/apt.log" ] || fail "deps.sh as the user ran apt-get"

# A build/ that root made before, then the user's sudo.
mkdir -p "$tree/build/CMakeFiles"
touch "$tree/build/CMakeCache.txt"
out=$(as_sudo sh "$tree/tools/deps.sh" 2>&1) || fail "deps.sh through sudo failed: $out"
grep -q "^apt-get install" "$scratch/state/apt.log" 2>/dev/null || fail "deps.sh through sudo installed nothing: $out"
left=$(root_files)
[ -z "$left" ] || fail "root's after deps.sh through sudo: $left"

# Nothing missing now: root's files in build/ are given back all the same.
touch "$tree/build/CMakeFiles/made-by-root"
out=$(as_sudo sh "$tree/tools/deps.sh" 2>&1) || fail "deps.sh through sudo with nothing missing failed: $out"
left=$(root_files)
[ -z "$left" ] || fail "root's after deps.sh through sudo with nothing missing: $left"

# Stopped by a signal while apt-get installs (sudo passes on what it gets).
# A Ctrl+C, which the terminal sends to the whole process group, reaches
# apt-get itself, which stops where it can; after a SIGTERM or SIGHUP sent
# to deps.sh alone, deps.sh waits for apt-get to end. Either way deps.sh
# sends apt-get no signal, gives root's files back and ends by the signal.
touch "$scratch/state/hold"
for case in INT:130:INT TERM:143: HUP:129:; do
  sig=${case%%:*}
  want=${case#*:}
  want_apt=${want#*:}
  want=${want%:*}
  rm -f "$scratch/state/installed" "$scratch/state/apt.pid" "$scratch/state/apt.signals" \
    "$scratch/state/release" "$tree/build/CMakeCache.txt"
  touch "$tree/build/CMakeCache.txt"
  # In a process group of its own (setsid), for the Ctrl+C; signals at
  # their defaults, as under sudo: this shell's background commands would
  # ignore SIGINT.
  env -i --default-signal=INT,TERM,HUP HOME=/root PATH="$path" DPKG_ADMINDIR="$scratch/admin" \
    SUDO_UID="$uid" SUDO_GID="$gid" SUDO_USER=nobody setsid sh "$tree/tools/deps.sh" >"$scratch/out" 2>&1 &
  pid=$!
  i=0
  while [ ! -e "$scratch/state/apt.pid" ] && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  if [ ! -e "$scratch/state/apt.pid" ]; then
    fail "deps.sh through sudo did not reach apt-get install: $(cat "$scratch/out")"
    kill -s KILL "$pid"
    wait "$pid"
    continue
  fi
  apt=$(cat "$scratch/state/apt.pid")
  if [ "$sig" = INT ]; then
    # The whole group, as from the terminal: never this test's own.
    if [ "$(ps -o pgid= -p "$apt" | tr -d ' ')" = "$pid" ]; then
      kill -s INT -- "-$pid"
    else
      fail "apt-get runs outside deps.sh's process group"
      kill -s INT "$pid"
    fi
  else
    kill -s "$sig" "$pid"
    # Time for deps.sh to act on the signal, were it to stop apt-get.
    sleep 0.5
    kill -0 "$pid" 2>/dev/null || fail "deps.sh through sudo ended on SIG$sig while apt-get installed"
  fi
  touch "$scratch/state/release"
  wait "$pid"
  code=$?
  if kill -0 "$apt" 2>/dev/null; then
    fail "apt-get still runs after deps.sh through sudo got SIG$sig"
    kill -s KILL "$apt"
  fi
  got=$(cat "$scratch/state/apt.signals" 2>/dev/null)
  [ "$got" = "$want_apt" ] ||
    fail "apt-get got \"$got\" when deps.sh through sudo got SIG$sig, not \"$want_apt\""
  [ -n "$want_apt" ] || [ -e "$scratch/state/installed" ] ||
    fail "apt-get did not end its install when deps.sh through sudo got SIG$sig"
  [ "$code" = "$want" ] || fail "deps.sh through sudo ended with $code on SIG$sig, not $want"
  left=$(root_files)
  [ -z "$left" ] || fail "root's after deps.sh through sudo got SIG$sig: $left"
done
rm -f "$scratch/state/hold"

# dpkg left interrupted, as its journal shows (numbered files only: dpkg's
# own temporary file is none) or a package's status: the user is told that the
# sudo command mends it, and deps.sh through sudo runs `dpkg --configure -a`
# before it installs.
for case in journal:updates/0002 status:unconfigured none: temporary:updates/tmp.i; do
  what=${case%%:*}
  file=${case#*:}
  rm -f "$scratch/state/installed" "$scratch/state/apt.log" "$scratch/state/unconfigured" \
    "$scratch/admin/updates/"*
  case $file in
    updates/*) touch "$scratch/admin/$file" ;;
    ?*) touch "$scratch/state/$file" ;;
  esac
  want=0
  case $what in journal | status) want=1 ;; esac
  out=$(as_user sh "$tree/tools/deps.sh" 2>&1)
  printf '%s\n' "$out" | grep -qx "  sudo sh tools/deps.sh" ||
    fail "deps.sh as the user ($what) does not name the sudo command: $out"
  n=$(printf '%s\n' "$out" | grep -c "dpkg --configure -a")
  [ "$n" = $want ] || fail "deps.sh as the user ($what) names dpkg --configure -a $n times, not $want: $out"
  [ ! -e "$scratch/state/apt.log" ] || fail "deps.sh as the user ($what) ran a package tool"
  out=$(as_sudo sh "$tree/tools/deps.sh" 2>&1) || fail "deps.sh through sudo ($what) failed: $out"
  ran=$(grep -e "^dpkg" -e "^apt-get install" "$scratch/state/apt.log" | cut -d' ' -f1-2 | tr '\n' ,)
  if [ $want = 1 ]; then
    [ "$ran" = "dpkg --configure,apt-get install," ] ||
      fail "deps.sh through sudo ($what) ran \"$ran\", not dpkg --configure -a and then apt-get install"
  else
    [ "$ran" = "apt-get install," ] || fail "deps.sh through sudo ($what) ran \"$ran\", not apt-get install alone"
  fi
done
# dpkg killed as it unpacked a package before what that package depends
# on: `dpkg --configure -a` fails on the dependencies, and apt-get would
# install nothing else. deps.sh through sudo goes on with `apt-get
# install -f` on fresh package lists, then installs what is missing; the
# user is told that the sudo command does so.
rm -f "$scratch/state/installed" "$scratch/state/apt.log"
touch "$scratch/admin/updates/0004" "$scratch/state/unconfigured" "$scratch/state/broken"
out=$(as_user sh "$tree/tools/deps.sh" 2>&1)
printf '%s\n' "$out" | grep -qx "  sudo sh tools/deps.sh" && printf '%s\n' "$out" | grep -q "apt-get install -f" ||
  fail "deps.sh as the user (dependencies missing) does not name the sudo command and apt-get install -f: $out"
out=$(as_sudo sh "$tree/tools/deps.sh" 2>&1) || fail "deps.sh through sudo (dependencies missing) failed: $out"
ran=$(grep -e "^dpkg" -e "^apt-get" "$scratch/state/apt.log" | sed 's/ -y//; s/ --no-install-recommends.*//' | tr '\n' ,)
[ "$ran" = "dpkg --configure -a,apt-get update,apt-get install -f,apt-get install," ] ||
  fail "deps.sh through sudo (dependencies missing) ran \"$ran\", not dpkg --configure -a, then apt-get update," \
    "apt-get install -f and apt-get install"
[ -e "$scratch/state/installed" ] && [ ! -e "$scratch/state/broken" ] ||
  fail "deps.sh through sudo (dependencies missing) did not mend and install: $out"
left=$(root_files)
[ -z "$left" ] || fail "root's after deps.sh through sudo (dependencies missing): $left"
# dpkg killed after it wrote packages as unpacked and before it cleared
# their reinstall-required flag (its journal not yet folded in, and beside
# a package unpacked before what it depends on): `dpkg --configure -a` and
# `apt-get install -f` fail on them every time. deps.sh through sudo
# installs each of them again by name, then goes on as above; the user is
# told that the sudo command does so, and named the packages.
rm -f "$scratch/state/installed" "$scratch/state/apt.log"
touch "$scratch/admin/updates/0007" "$scratch/state/unconfigured" "$scratch/state/broken"
printf 'libxtst6:amd64\nlibdrm-common\n' >"$scratch/state/reinstreq"
out=$(as_user sh "$tree/tools/deps.sh" 2>&1)
printf '%s\n' "$out" | grep -qx "  sudo sh tools/deps.sh" &&
  printf '%s\n' "$out" | grep -q "apt-get install --reinstall" &&
  printf '%s\n' "$out" | grep -q "libxtst6:amd64 libdrm-common" ||
  fail "deps.sh as the user (packages to reinstall) does not name the sudo command, apt-get install --reinstall" \
    "and the packages: $out"
[ ! -e "$scratch/state/apt.log" ] || fail "deps.sh as the user (packages to reinstall) ran a package tool"
out=$(as_sudo sh "$tree/tools/deps.sh" 2>&1) || fail "deps.sh through sudo (packages to reinstall) failed: $out"
ran=$(grep -e "^dpkg" -e "^apt-get" "$scratch/state/apt.log" |
  sed 's/ -y//; s/ -f --reinstall --no-install-recommends/ --reinstall/; s/ --no-install-recommends.*//' | tr '\n' ,)
[ "$ran" = "dpkg --configure -a,apt-get update,apt-get install --reinstall libxtst6:amd64 libdrm-common,apt-get install -f,apt-get install," ] ||
  fail "deps.sh through sudo (packages to reinstall) ran \"$ran\", not dpkg --configure -a, apt-get update," \
    "apt-get install --reinstall with each package, apt-get install -f and apt-get install"
[ -e "$scratch/state/installed" ] && [ ! -e "$scratch/state/reinstreq" ] && [ ! -e "$scratch/state/broken" ] ||
  fail "deps.sh through sudo (packages to reinstall) did not mend and install: $out"
left=$(root_files)
[ -z "$left" ] || fail "root's after deps.sh through sudo (packages to reinstall): $left"
# The same once dpkg has folded its journal: nothing but the packages to
# reinstall is left (their status half done), and a second run finds them.
rm -f "$scratch/state/installed" "$scratch/state/apt.log"
echo libxtst6:amd64 >"$scratch/state/reinstreq"
out=$(as_sudo sh "$tree/tools/deps.sh" 2>&1) || fail "deps.sh through sudo (a package to reinstall, no journal) failed: $out"
[ -e "$scratch/state/installed" ] && [ ! -e "$scratch/state/reinstreq" ] ||
  fail "deps.sh through sudo (a package to reinstall, no journal) did not mend and install: $out"
# Where neither `dpkg --configure -a` nor `apt-get install -f` can
# finish dpkg's work (dpkg's lock held by another), nothing is installed
# and deps.sh fails with dpkg's words.
rm -f "$scratch/state/installed" "$scratch/state/apt.log"
touch "$scratch/admin/updates/0003" "$scratch/state/locked"
out=$(as_sudo sh "$tree/tools/deps.sh" 2>&1)
code=$?
[ $code = 1 ] || fail "deps.sh through sudo ended with $code when dpkg --configure -a failed, not 1: $out"
printf '%s\n' "$out" | grep -q "locked by another process" ||
  fail "deps.sh through sudo does not show dpkg's error: $out"
if grep "^apt-get install" "$scratch/state/apt.log" | grep -q -v -e " -f "; then
  fail "deps.sh through sudo installed after dpkg --configure -a and apt-get install -f failed"
fi
left=$(root_files)
[ -z "$left" ] || fail "root's after dpkg --configure -a failed: $left"
rm -f "$scratch/state/locked" "$scratch/admin/updates/"*
touch "$scratch/state/installed"

# Links in build/ to a file and a folder of root's outside the tree, and a
# folder of the user's that a stand-in chown swaps for such a link just
# before the real one runs, that is after any look for root's files in it.
# None of them is followed: what lies outside stays root's.
mkdir "$scratch/outside"
touch "$scratch/outside/file"
mkdir "$tree/build/sub"
touch "$tree/build/sub/file"
chown "$uid:$gid" "$tree/build/sub"
ln -s "$scratch/outside/file" "$tree/build/file-link"
ln -s "$scratch/outside" "$tree/build/folder-link"
chown -h "$uid:$gid" "$tree/build/folder-link"
mkdir "$scratch/swap"
cat >"$scratch/swap/chown" <<EOF
#!/bin/sh
if [ ! -L "$tree/build/sub" ]; then
  mv "$tree/build/sub" "$tree/build/sub.old"
  ln -s "$scratch/outside" "$tree/build/sub"
  $(command -v chown) -h "$uid:$gid" "$tree/build/sub"
fi
exec $(command -v chown) "\$@"
EOF
chmod 755 "$scratch/swap/chown"
out=$(env -i HOME=/root PATH="$scratch/swap:$path" DPKG_ADMINDIR="$scratch/admin" SUDO_UID="$uid" SUDO_GID="$gid" SUDO_USER=nobody \
  sh "$tree/tools/deps.sh" 2>&1) || fail "deps.sh through sudo with links in build/ failed: $out"
[ -L "$tree/build/sub" ] || fail "deps.sh through sudo did not run chown"
for f in "$scratch/outside" "$scratch/outside/file"; do
  [ "$(stat -c %u "$f")" = 0 ] || fail "deps.sh through sudo gave ${f#"$scratch"/} outside the tree away"
done
left=$(root_files)
[ -z "$left" ] || fail "root's after deps.sh through sudo with links in build/: $left"

# The user's build in a build/ with root's files says how to take it over.
touch "$tree/build/CMakeFiles/root-again"
out=$(as_user sh "$tree/tools/build.sh" 2>&1)
code=$?
[ $code = 1 ] || fail "build.sh in root's build/ ended with $code, not 1: $out"
printf '%s\n' "$out" | grep -qx "  sudo chown -R nobody: build" ||
  fail "build.sh in root's build/ does not name the chown: $out"

[ $failed = 0 ] && echo "passed"
exit $failed
