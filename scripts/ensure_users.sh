#!/bin/sh
# The tests run some things as an ordinary user: PostgreSQL refuses to run as
# root, and the sandbox is tried as a user without privileges too. Made here
# (idempotent) so that a fresh machine has it; never made by hand.
set -e
[ "$(id -u)" = 0 ] || exit 0   # an ordinary user's run needs no other user
for user in "$@"; do
  if ! id -u "$user" >/dev/null 2>&1; then
    echo "== creating the unprivileged test user $user"
    useradd --system --create-home --shell /usr/sbin/nologin "$user"
  fi
done
