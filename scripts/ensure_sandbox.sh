#!/bin/sh
# Bot programs run in a sandbox made by bubblewrap (Debian's `bubblewrap`
# package), with limits set by prlimit (util-linux): installed here when
# missing, so the hostile-bot tests run sandboxed everywhere.
set -e
if command -v bwrap >/dev/null 2>&1 && [ -x /usr/bin/prlimit ]; then
  exit 0
fi
if command -v apt-get >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  echo "== installing Debian's bubblewrap for the bot sandbox (apt-get)"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq bubblewrap util-linux >/dev/null
fi
command -v bwrap >/dev/null 2>&1 || { echo "ensure_sandbox.sh: cannot install bubblewrap" >&2; exit 1; }
