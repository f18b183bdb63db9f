#!/bin/sh
# The arena's tests run against a real PostgreSQL server that they start
# themselves: Debian's `postgresql` package (its server binaries only; the
# tests never use a system cluster), installed here when it is missing.
set -e
found() { ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1; }
if found; then
  exit 0
fi
if command -v apt-get >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  echo "== installing Debian's postgresql for the arena's database tests (apt-get)"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq postgresql >/dev/null
fi
found || { echo "ensure_postgres.sh: cannot install postgresql" >&2; exit 1; }
