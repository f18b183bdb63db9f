#!/bin/sh
# Prints the path of a working CPython 3.13 interpreter, or fails.
# A pyenv shim named python3.13 refuses until a 3.13 version is selected,
# so every candidate is asked to run before it is accepted.
works() { "$1" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 13))' >/dev/null 2>&1; }

if [ -n "${PYTHON:-}" ] && works "$PYTHON"; then echo "$PYTHON"; exit 0; fi
if command -v python3.13 >/dev/null 2>&1 && works python3.13; then command -v python3.13; exit 0; fi
if command -v pyenv >/dev/null 2>&1; then
  for v in $(pyenv versions --bare 2>/dev/null | grep -E '^3\.13(\.[0-9]+)?$' | sort -t. -k3 -n -r); do
    p="$(pyenv prefix "$v" 2>/dev/null)/bin/python3.13"
    if works "$p"; then echo "$p"; exit 0; fi
  done
fi
for p in /usr/bin/python3.13 /usr/local/bin/python3.13; do
  if works "$p"; then echo "$p"; exit 0; fi
done
echo "find_python: no working python3.13 found" >&2
exit 1
