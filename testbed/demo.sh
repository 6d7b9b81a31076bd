#!/bin/sh
# The demo: the administration host loads keelbox.dll and prints what it sees, once with a
# sample server environment and once with CORVALISDIR missing; rastro switches the server's
# trace facility and shows its ring, live, as a tail and from a dump file.
set -eu
build=$1
shift
top=$(cd "$(dirname "$0")/.." && pwd)
run="$top/cmake/wine-run"

# The sample installation, its own Wine prefix and the running simulator (demo_env.sh).
what=demo
. "$top/testbed/demo_env.sh"
demo_start

# The administration host with the sample environment, its output as plain lines.
run_host() {
  CORVALISDIR="$windir" CORVALISSERVER=demo BACONFIG=baconfig.demo "$run" kbxhost.exe "$@" | tr -d '\r'
}

printf "demo: CORVALISDIR=%s CORVALISSERVER=demo BACONFIG=baconfig.demo\n" "$windir"
run_host init
# A state change and a kill post into the server's memory, which only a DBSA member may write:
# for those the demo's user is made one (identity keys of the demo's prefix); the keys go again
# after the kills.
"$run" secfixture.exe >/dev/null
echo "demo: the server's state, a change to quiescent and back (each change settles for 5 s), and the configuration values through keelbox.dll"
for cmd in state "change 1" state "change 0" state config "set-buffers 300" config; do
  # shellcheck disable=SC2086
  run_host $cmd
done
echo "demo: the server's spaces, chunks and load figures through keelbox.dll"
for cmd in spaces "storages DATADBS" capacity loads; do
  # shellcheck disable=SC2086
  run_host $cmd
done
echo "demo: the databases, and a dbspace and a chunk added and dropped again through keelbox.dll (the server's space utility logs what it ran)"
for cmd in databases "databases datadbs" "add-space demodbs dbspace C:\\basalt\\demo\\demodbs.dat 1024" \
    "add-chunk demodbs C:\\basalt\\demo\\demodbs2.dat 512" "storages demodbs" \
    "drop-chunk demodbs C:\\basalt\\demo\\demodbs2.dat" "drop-space demodbs" spaces; do
  # shellcheck disable=SC2086
  run_host $cmd
done
echo "demo: what the server's space utility ran (basaltsim-baspace.log)"
tr -d '\r' <"$demo/basaltsim-baspace.log" 2>/dev/null || true
echo "demo: the server's sessions, their SQL and a kill through keelbox.dll"
for cmd in sessions "sql 21" "kill 23" "kill 25" undbsa sessions; do
  case $cmd in
    undbsa) "$run" secfixture.exe --remove >/dev/null; continue ;;
  esac
  # shellcheck disable=SC2086
  run_host $cmd
done
echo "demo: the trace utility rastro: levels, tracing on, the server writing records, info, a view, a tail for a few seconds, a dump file written and viewed, tracing off"
run_rastro() {
  printf '$ rastro %s\n' "$*"
  CORVALISDIR="$windir" CORVALISSERVER=demo "$run" rastro.exe "$@" | tr -d '\r'
}
"$run" secfixture.exe >/dev/null
run_rastro lite -c RSF_SHMEM -f RSF_CALL
run_rastro on
sim_command "trace-rate ms=250 component=20 feature=3"
sleep 2
run_rastro info
run_rastro view
echo '$ rastro -t view   (for 3 seconds)'
CORVALISDIR="$windir" CORVALISSERVER=demo timeout 3 "$run" rastro.exe -t view | tr -d '\r' || true
dumpfile="$demo/trace.dmp"
dumpwin="$windir\\trace.dmp"
rm -f "$dumpfile"
sim_command "dump path=$dumpwin"
i=0
until [ -s "$dumpfile" ] || [ $i -gt 50 ]; do i=$((i + 1)); sleep 0.1; done
sim_command trace-rate-stop
run_rastro off
run_rastro info "$dumpwin"
run_rastro view "$dumpwin"
"$run" secfixture.exe --remove >/dev/null
rm -f "$dumpfile"
echo "demo: what a reader of the server's memory sees (as keelbox and rastro attach it)"
CORVALISDIR="$windir" CORVALISSERVER=demo "$run" basaltsim.exe --probe | tr -d '\r'
echo "demo: without CORVALISDIR"
env -u CORVALISDIR CORVALISSERVER=demo BACONFIG=baconfig.demo "$run" kbxhost.exe init | tr -d '\r'
echo "demo: stopping the server simulator"
stop_sim
trap - EXIT
tr -d '\r' <"$simlog" | grep -v '^ok' | tail -n 1
echo "demo: the launchers: gridsmith starts the grid tool's program behind its splash screen, setup the installer this Windows version wants"
"$top/testbed/launcher.sh" "$build" gridsmith
"$top/testbed/launcher.sh" "$build" setup
