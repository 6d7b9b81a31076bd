# Sourced by demo.sh and shell.sh (with $build, $top, $run and $what set): the sample
# installation under the build (never the host's real files), a Wine prefix of its own (so
# that ./x test, which ends the processes of the build's prefix, leaves it running), and the
# server simulator on the demo scenario, which takes control commands through a pipe.
#   demo_start   lays out the installation, makes the prefix, starts the simulator and waits
#                for its ready line; stop_sim (run at exit) undoes it
#   sim_command  sends one control command
demo="$build/$what"
export KBX_WINEPREFIX="$build/$what-prefix"
windir="Z:$(echo "$demo" | sed 's|/|\\|g')"

demo_start() {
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
  cd "$build/bin"
  # The prefix first: the wait for the simulator below must not include its making.
  echo "$what: preparing the Wine prefix $KBX_WINEPREFIX"
  "$run" cmd /c exit 0 >/dev/null 2>&1 || { echo "$what: the Wine prefix could not be made"; exit 1; }
  # The locale, conversion and registry files of the sample installation (testbed/voxwrite).
  "$run" voxwrite.exe install "Z:$(echo "$top/testbed/voxwrite/set" | sed 's|/|\\|g')" "$windir" >/dev/null
  # The message catalogues the build wrote (testbed/catalogues).
  mkdir -p "$demo/msg/en_us/0333"
  cp "$build/catalogues/"*.vmc "$demo/msg/en_us/0333/"
  # The sqlhosts entry of the server "demo", on a loopback port of this run, where the
  # simulator listens for the connections to its in-server services.
  port=$((20000 + $$ % 20000))
  key='HKLM\Software\Corvalis\SQLHOSTS\demo'
  for pair in "HOST 127.0.0.1" "SERVICE $port" "PROTOCOL basoctcp" "OPTIONS r=0"; do
    "$run" reg add "$key" /v "${pair%% *}" /d "${pair#* }" /f >/dev/null 2>&1
  done
  simlog="$demo/basaltsim.log"
  rm -f "$demo/basaltsim-baspace.log"
  control="$demo/basaltsim.control"
  rm -f "$simlog" "$control"
  mkfifo "$control"
  echo "$what: starting the server simulator (testbed/basaltsim/demo.scn)"
  CORVALISDIR="$windir" CORVALISSERVER=demo "$run" basaltsim.exe "$top/testbed/basaltsim/demo.scn" --control \
    <"$control" >"$simlog" 2>&1 &
  simpid=$!
  exec 3>"$control"
  trap stop_sim EXIT
  i=0
  until grep -q "ready\|error" "$simlog" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 300 ] && { echo "$what: the simulator did not come up"; exit 1; }
    sleep 0.1
  done
  tr -d '\r' <"$simlog"
  grep -q ready "$simlog" || exit 1
}

sim_command() { printf '%s\n' "$*" >&3; }

stop_sim() {
  "$run" secfixture.exe --remove >/dev/null 2>&1 || true
  sim_command stop 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  wait "$simpid" 2>/dev/null || true
  rm -f "$control"
}
