#!/bin/sh
# Installs, on Debian, whatever the build, the game and the tests need and
# the machine lacks; `sh tools/deps.sh pibbo-scoreserver` only what the
# score server needs to be built alone; either way also the packages
# named in EXTRA_PKGS. Says what it installs; the package tools' own
# output goes to build/deps.log and is shown only when they fail.
# Installing takes root: any other user is told what is missing and the
# command that installs it, and it ends with 1; with nothing missing it
# ends with 0 for every user. Run through sudo by the user who owns the
# tree (SUDO_UID), whatever root makes or made in build/ is given to that
# user, so that their own builds go on there: also when stopped by Ctrl+C,
# SIGTERM or SIGHUP, after which it ends by that signal. A package tool at
# work is never stopped by this script: Ctrl+C reaches apt-get itself,
# which stops where dpkg can safely stop, and a SIGTERM or SIGHUP sent to
# this script alone is acted on once the tool has ended. Where dpkg was
# left with work half done (by a signal, a crash or any program) and
# something is missing, root's run first finishes that work with
# `dpkg --configure -a`, and where dpkg cannot (a package unpacked before
# what it depends on was, when dpkg was killed mid-unpack), with
# `apt-get install -f`, which installs what those packages lack and sets
# them up. A package dpkg was killed in the middle of, once it had written
# it as unpacked and before it cleared its reinstall-required flag,
# neither of them can mend (one left half-installed apt-get unpacks again
# by itself): each package so flagged is first installed again with
# `apt-get install --reinstall`. Any other user is told so beside the
# command.
# The narrow fonts' package differs by release (tools/fontpkg.sh): it is
# chosen again once the package lists are fresh.
set -e
cd "$(dirname "$0")/.."
# What building the score server alone takes (PIBBO_GAME=OFF).
SERVER_PKGS="cmake g++ make pkg-config libsqlite3-dev libsodium-dev libmicrohttpd-dev"
if [ "$*" = pibbo-scoreserver ]; then
  PKGS="$SERVER_PKGS $EXTRA_PKGS"
elif [ $# -eq 0 ]; then
  PKGS="$SERVER_PKGS libsdl2-dev libopenal-dev libvorbis-dev libogg-dev
libfreetype-dev libpng-dev zlib1g-dev libgtest-dev libgl-dev libgl1-mesa-dri xvfb xauth btrfs-progs xfsprogs e2fsprogs
fonts-dejavu-core FONTPKG fonts-roboto-unhinted xdotool imagemagick libx11-dev $EXTRA_PKGS"
else
  echo "usage: sh tools/deps.sh [pibbo-scoreserver]" >&2
  exit 2
fi
# Sets $missing to the packages of $PKGS that are not installed (FONTPKG:
# the narrow fonts' package of this release).
find_missing() {
  missing=""
  for p in $PKGS; do
    [ "$p" = FONTPKG ] && p=$(sh tools/fontpkg.sh)
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
}
owner=""
if [ "$(id -u)" = 0 ] && [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ] &&
  [ "$(stat -c %u .)" = "$SUDO_UID" ]; then
  owner="$SUDO_UID:${SUDO_GID:-$SUDO_UID}"
fi
# Gives the invoking user whatever in build/ is root's, once: on the way
# out, unstopped by a further signal. chown walks the tree itself: it
# follows no link (-P, its default with -R) and changes each file by its
# name in a directory it holds open (fchownat), so a folder of the user's
# swapped for a link while it walks cannot lead it out of build/. (A list
# from find handed to chown would be changed by path, through such links.)
give_back() {
  trap '' INT TERM HUP
  trap - EXIT
  if [ -n "$owner" ] && [ -d build ] && [ ! -L build ]; then
    chown -R -h --from=0 "$owner" build
  fi
}
trap give_back EXIT
# On a signal (the EXIT trap runs only on a normal exit): root's files are
# given back, and the script ends by the same signal. The shell holds the
# trap back until the command in the foreground has ended, so a package
# tool at work is waited for, never cut off (see logged).
stop() {
  set +e
  trap '' INT TERM HUP
  give_back
  trap - "$1"
  kill -s "$1" $$
  exit "$2"
}
trap 'stop INT 130' INT
trap 'stop TERM 143' TERM
trap 'stop HUP 129' HUP
# Runs a package tool with its output added to the log, in the foreground,
# that is in the terminal's process group: a Ctrl+C reaches the tool
# itself. apt-get then lets the run of dpkg at hand end and goes no further
# (dpkg runs in a terminal of apt-get's own, which no Ctrl+C reaches). A
# dpkg stopped from outside mid-unpack would leave its status half written,
# and apt-get refuses to run after that until `dpkg --configure -a`.
logged() {
  "$@" >>"$log" 2>&1
}
# Whether dpkg was left with work half done: changes in its journal not
# yet folded into its status (numbered files in updates/ of its folder,
# which apt-get looks for too), or packages whose status is between two
# steps (half installed, unpacked, half configured, triggers not yet run).
# dpkg-query reads the status without dpkg's lock, which only root may
# take once dpkg has run (`dpkg --audit` takes it).
dpkg_interrupted() {
  for journal in "${DPKG_ADMINDIR:-/var/lib/dpkg}"/updates/*; do
    case ${journal##*/} in
      *[!0-9]*) ;;
      *) [ -e "$journal" ] && return 0 ;;
    esac
  done
  dpkg-query -W -f='${Status}\n' 2>/dev/null |
    grep -q -E ' (half-installed|unpacked|half-configured|triggers-awaited|triggers-pending)$'
}
# The packages dpkg left to be reinstalled, one a line: those whose status
# holds "reinstreq" (dpkg was stopped between beginning to unpack them and
# having all their files in place), by the names apt-get takes
# (with their architecture where more than one may be installed).
reinstreq_packages() {
  dpkg-query -W -f='${Status} ${binary:Package}\n' 2>/dev/null |
    awk '$2 == "reinstreq" { print $4 }'
}
find_missing
[ -n "$missing" ] || exit 0
if [ "$(id -u)" != 0 ]; then
  cmd="sh tools/deps.sh${*:+ $*}"
  [ -z "$EXTRA_PKGS" ] || cmd="env EXTRA_PKGS='$EXTRA_PKGS' $cmd"
  echo "deps.sh: missing:$missing; to install them, from $(pwd) type" >&2
  echo "  sudo $cmd" >&2
  echo "(as root: $cmd)" >&2
  if dpkg_interrupted; then
    echo "(dpkg was left interrupted: that command first finishes its work with dpkg --configure -a," >&2
    reinstall=$(reinstreq_packages | tr '\n' ' ')
    if [ -n "$reinstall" ]; then
      echo "and where that fails, installs again with apt-get install --reinstall what dpkg left half" >&2
      echo "unpacked (${reinstall% }), then runs apt-get install -f)" >&2
    else
      echo "and where that fails, with apt-get install -f)" >&2
    fi
  fi
  exit 1
fi
mkdir -p build
log=build/deps.log
fail() {
  cat "$log" >&2
  echo "deps.sh: $1 failed (the output above is kept in $log)" >&2
  exit 1
}
: >"$log"
updated=""
if dpkg_interrupted; then
  echo "Finishing the work dpkg was left doing when interrupted (dpkg --configure -a)"
  if ! logged dpkg --configure -a; then
    # Left unpacked before what they depend on was, packages cannot be set
    # up by dpkg alone, and apt-get refuses to install anything else while
    # they are broken: `apt-get install -f` fetches what they lack (on
    # fresh package lists) and sets them all up.
    reinstall=$(reinstreq_packages | tr '\n' ' ')
    if [ -n "$reinstall" ]; then
      echo "dpkg could not finish it alone; installing again the packages it left half unpacked" \
        "(apt-get install --reinstall: ${reinstall% }), then what the packages it left lack (apt-get install -f)"
    else
      echo "dpkg could not finish it alone; installing what the packages it left lack (apt-get install -f)"
    fi
    logged apt-get update || fail "updating the package lists"
    updated=1
    # A package whose unpacking dpkg did not finish (still flagged
    # "reinstreq") has files missing or half written: dpkg refuses to set
    # it up, and `apt-get install -f` keeps it as it is, so both fail on it
    # every time. Only unpacking it again mends it: apt-get, on fresh
    # lists, fetches it by the version installed (-f: together with
    # whatever the other packages left unpacked lack). `dpkg --configure
    # -a` above has folded dpkg's journal into its status, without which
    # apt-get would refuse to run.
    if [ -n "$reinstall" ]; then
      # shellcheck disable=SC2086 # a list of package names.
      logged env DEBIAN_FRONTEND=noninteractive apt-get install -y -f --reinstall --no-install-recommends $reinstall ||
        fail "installing again the packages dpkg left half unpacked (apt-get install --reinstall)"
    fi
    logged env DEBIAN_FRONTEND=noninteractive apt-get install -y -f --no-install-recommends ||
      fail "finishing dpkg's interrupted work (dpkg --configure -a, then apt-get install -f)"
  fi
fi
[ -n "$updated" ] || logged apt-get update || fail "updating the package lists"
find_missing
[ -n "$missing" ] || exit 0
echo "Installing:$missing"
logged env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing ||
  fail "installing the packages"
echo "Installed (the package tools' output is in $log)."
