#!/bin/sh
# The starter kits' tests build and run a bot in every language with the
# toolchains Debian provides: g++, cargo and rustc, a JDK, Node. Installed
# here when missing (only Debian's own packages: no crate, Maven or npm
# registry is used). They are looked up where the bot sandbox looks, the
# system's directories, so a toolchain in a home directory does not count.
set -e
PATH=/usr/local/bin:/usr/bin:/bin
missing=""
command -v g++ >/dev/null 2>&1 || missing="$missing g++"
command -v cargo >/dev/null 2>&1 || missing="$missing cargo"
command -v rustc >/dev/null 2>&1 || missing="$missing rustc"
command -v javac >/dev/null 2>&1 || missing="$missing default-jdk-headless"
command -v node >/dev/null 2>&1 || missing="$missing nodejs"
[ -z "$missing" ] && exit 0
if command -v apt-get >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  echo "== installing Debian's toolchains for the starter kits' tests (apt-get):$missing"
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing >/dev/null
fi
for program in g++ cargo rustc javac node; do
  command -v "$program" >/dev/null 2>&1 || { echo "ensure_toolchains.sh: cannot install $program" >&2; exit 1; }
done
