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
