#!/bin/sh
# Prints the Debian package that holds the Liberation Sans Narrow faces
# (/usr/share/fonts/truetype/liberation/LiberationSansNarrow-*.ttf) on this
# machine: fonts-liberation up to Debian 12, fonts-liberation-sans-narrow
# from Debian 13 on. tools/deps.sh installs it; the build names it when
# the faces are missing.
#
# The package that owns the file, when one does; else the one the package
# lists offer; else, with no package lists yet (a fresh root before
# `apt-get update`), the one the release had when this was written.
font=/usr/share/fonts/truetype/liberation/LiberationSansNarrow-Regular.ttf
owner=$(dpkg-query -S "$font" 2>/dev/null | grep -v '^diversion ' | sed -n '1s/[:,].*//p')
if [ -n "$owner" ]; then
  echo "$owner"
  exit 0
fi
offered() {
  apt-cache show --no-all-versions "$1" 2>/dev/null | grep -q "^Package: $1\$"
}
for p in fonts-liberation-sans-narrow fonts-liberation; do
  if offered "$p"; then
    echo "$p"
    exit 0
  fi
done
codename=$( . /etc/os-release 2>/dev/null; echo "${VERSION_CODENAME:-}")
case "$codename" in
  buster|bullseye|bookworm) echo fonts-liberation ;;
  *) echo fonts-liberation-sans-narrow ;;
esac
