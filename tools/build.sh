#!/bin/sh
# Configures and builds into build/ (the game lands in build/run/): the
# targets named (`sh tools/build.sh pibbo` builds the game and its files
# only), or without any everything but the benchmarks (those build only as
# the target `benchmarks`). SANITIZE=1 builds with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ instead.
#
# `sh tools/build.sh pibbo-scoreserver` alone first installs what the score
# server needs and the machine lacks (tools/deps.sh pibbo-scoreserver: as
# root then). A tree set up before keeps what it builds (the game's tree
# builds the server among the rest); any other is configured for the server
# alone, without the game's libraries (PIBBO_GAME=OFF). Every other build
# configures the game.
set -e
cd "$(dirname "$0")/.."
dir=build
[ "${SANITIZE:-0}" = 1 ] && dir=build-asan
# CMake cannot go on in a build folder that holds another user's files
# (root's, from a build as root): say how to take them over. Root
# writes anywhere.
if [ "$(id -u)" != 0 ] && [ -d "$dir" ] && [ -n "$(find "$dir" ! -user "$(id -u)" -print -quit)" ]; then
  echo "build.sh: $dir/ holds files of another user; to take them over, from $(pwd) type" >&2
  echo "  sudo chown -R $(id -un): $dir" >&2
  exit 1
fi
if [ "$*" = pibbo-scoreserver ]; then
  sh tools/deps.sh pibbo-scoreserver
  game=""
  [ -f "$dir/Makefile" ] || [ -f "$dir/build.ninja" ] || game=-DPIBBO_GAME=OFF
else
  game=-DPIBBO_GAME=ON
fi
if [ "${SANITIZE:-0}" = 1 ]; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DPIBBO_SANITIZE=ON $game >/dev/null
else
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" $game >/dev/null
fi
if [ $# -gt 0 ]; then
  cmake --build "$dir" -j "$(nproc)" --target "$@"
else
  cmake --build "$dir" -j "$(nproc)"
fi
