#!/bin/sh
# fulldisk.sh PROGRAM ARGS...: runs PROGRAM with VN47P_FULL_TMPFS naming a real 64 KiB tmpfs,
# mounted in a user and mount namespace of its own, so nothing outside the run sees it and no
# root is needed. Where no such namespace can be had, PROGRAM runs without it and its
# full-disk cases skip, saying so.
if command -v unshare >/dev/null 2>&1 &&
    unshare -rm sh -c 'd=$(mktemp -d) && mount -t tmpfs -o size=64k vn47p-full "$d"' 2>/dev/null; then
    exec unshare -rm sh -c 'd=$(mktemp -d) && mount -t tmpfs -o size=64k vn47p-full "$d" &&
        VN47P_FULL_TMPFS=$d exec "$@"' fulldisk "$@"
fi
echo "fulldisk.sh: no mount namespace to be had here (unshare -rm); the full-tmpfs cases skip" >&2
exec "$@"
