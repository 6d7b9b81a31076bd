#!/bin/sh
# The demo: the administration host loads keelbox.dll and prints what it sees, once with a
# sample server environment and once with CORVALISDIR missing.
set -eu
build=$1
shift
top=$(cd "$(dirname "$0")/.." && pwd)
run="$top/cmake/wine-run"

# A sample installation directory under the build (never the host's real files).
demo="$build/demo"
mkdir -p "$demo/etc"
cat > "$demo/etc/baconfig.demo" <<'CFG'
# sample server configuration of the demo
ROOTNAME        rootdbs
SERVERNUM       1
DBSERVERNAME    demo
SHMBASE         0x30000000
SHMVIRTSIZE     8192
SHMADD          8192
SHMTOTAL        0
BUFFERS         200
LOCKS           2000
CFG
cp "$demo/etc/baconfig.demo" "$demo/etc/baconfig.std"
windir="Z:$(echo "$demo" | sed 's|/|\\|g')"

cd "$build/bin"
printf "demo: CORVALISDIR=%s CORVALISSERVER=demo BACONFIG=baconfig.demo\n" "$windir"
CORVALISDIR="$windir" CORVALISSERVER=demo BACONFIG=baconfig.demo "$run" kbxhost.exe init | tr -d '\r'
echo "demo: without CORVALISDIR"
env -u CORVALISDIR CORVALISSERVER=demo BACONFIG=baconfig.demo "$run" kbxhost.exe init | tr -d '\r'
