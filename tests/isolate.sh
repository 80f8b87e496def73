#!/bin/sh
# Runs a test in a private mount namespace with a tmpfs of its own on
# /dev/shm, where both programs keep their fixed-name files. Needs root (as
# CI and the scheduler tests have); without it the test runs as it is.
if [ "$(id -u)" = 0 ] && [ -z "$ZR7_ISOLATED" ]; then
  exec unshare --mount --propagation private sh -c \
    'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && ZR7_ISOLATED=1 exec "$@"' isolate "$@"
fi
exec "$@"
