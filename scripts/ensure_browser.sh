#!/bin/sh
# The viewer's tests drive a real headless Chromium: Debian's `chromium`
# package, installed here when it is missing (the tests never download a
# browser of their own).
set -e
if command -v chromium >/dev/null 2>&1; then
  exit 0
fi
if command -v apt-get >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  echo "== installing Debian's chromium for the viewer's browser tests (apt-get)"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq chromium >/dev/null
fi
command -v chromium >/dev/null 2>&1 || { echo "ensure_browser.sh: cannot install chromium" >&2; exit 1; }
