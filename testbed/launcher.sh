#!/bin/sh
# Starts a launcher by hand: a copy of gridsmith.exe beside the stand-in of the program it
# starts (cst110.sys), or of setup.exe beside the two installer stand-ins (cvx.exe,
# Database.exe), in build/launchers; gridsmith on a virtual display (Xvfb) or on $DISPLAY when
# set. The
# stand-ins write what they were started with to "<their path>.record", which is shown after.
set -eu
build=$1
shift
top=$(cd "$(dirname "$0")/.." && pwd)
which=${1:-}
[ $# -gt 0 ] && shift
case "$which" in
  gridsmith) files="gridsmith.exe cst110.sys" ;;
  setup) files="setup.exe cvx.exe Database.exe" ;;
  *) echo "usage: ./x launcher gridsmith|setup [ARGS]" >&2; exit 2 ;;
esac
export KBX_BUILD_DIR="$build"
dir="$build/launchers"
mkdir -p "$dir"
for f in $files; do
  cp "$build/bin/$f" "$dir/$f"
  rm -f "$dir/$f.record"
done
status=0
if [ -n "${DISPLAY:-}" ] || [ "$which" = setup ]; then
  # setup opens no window of its own: it starts an installer and ends, so it runs without a
  # virtual display, and the installer is given its time before the prefix's server ends.
  export KBX_WINEPREFIX="$build/wineprefix-gui"
  "$top/cmake/wine-run" "$dir/$which.exe" "$@" || status=$?
  WINEPREFIX="$KBX_WINEPREFIX" wineserver -w
else
  echo "launcher: $which runs on a virtual display (set DISPLAY to see its windows)"
  "$top/tests/launchers/e2e/xvfb-wine-run" "$dir/$which.exe" "$@" || status=$?
fi
echo "launcher: $which ended with exit status $status"
for f in $files; do
  if [ -f "$dir/$f.record" ]; then
    echo "launcher: $f was started; its record:"
    tr -d '\r' <"$dir/$f.record" | sed 's/^/  /'
  fi
done
