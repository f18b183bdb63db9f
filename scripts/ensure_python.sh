#!/bin/sh
# Makes sure a Python 3.13 with venv support and headers exists; installs the
# Debian packages when the interpreter is missing and apt-get is available.
set -e
here=$(dirname "$0")
if py=$("$here/find_python.sh" 2>/dev/null); then
  if "$py" -c 'import venv, ensurepip, sysconfig, os, sys; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' 2>/dev/null; then
    exit 0
  fi
fi
if command -v apt-get >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  echo "== installing Python 3.13 from Debian's packages (apt-get)"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq python3.13 python3.13-venv python3.13-dev
fi
"$here/find_python.sh" >/dev/null
