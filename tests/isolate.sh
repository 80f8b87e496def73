#!/bin/sh
# Runs a test in a private mount namespace with a tmpfs of its own on
# /dev/shm, where both programs keep their fixed-name files, and one on the
# backend's lock folder (kPrinterLockFolder in backend/printer_lock.h), so
# that the jobs of tests side by side never wait for each other's printer.
# Needs root (as CI and the scheduler tests have); without it the test runs
# as it is.
if [ "$(id -u)" = 0 ] && [ -z "$ZR7_ISOLATED" ]; then
  exec unshare --mount --propagation private sh -c '
    mount -t tmpfs -o mode=1777 tmpfs /dev/shm &&
    mkdir -p -m 0700 "$0" &&
    mount -t tmpfs -o mode=0700,size=64k tmpfs "$0" &&
    ZR7_ISOLATED=1 exec "$@"' /run/zr7Korvid "$@"
fi
exec "$@"
