#!/bin/sh
# Runs a Windows program under wine64 in the test run's private prefix (WINEPREFIX, set by CTest).
# "--boot" makes the prefix, "--stop" ends its wineserver.
set -e
: "${WINEPREFIX:?WINEPREFIX must name the test run's private prefix}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINELOADER=/usr/lib/wine/wine64
# Wine names files on the Linux disk in the locale's encoding: UTF-8, as the native build does.
export LANG=C.UTF-8
unset LC_ALL
case "$1" in
  # The server stays up for the whole run: no restart between programs, so registry changes made
  # with "reg" are seen at once by the next program.
  --boot) mkdir -p "$WINEPREFIX"; wineserver -p >/dev/null 2>&1 || true; exec "$WINELOADER" wineboot -i >/dev/null 2>&1 ;;
  --stop) wineserver -k 2>/dev/null || true; exit 0 ;;  # nothing to end when no server runs
esac
exec "$WINELOADER" "$@"
