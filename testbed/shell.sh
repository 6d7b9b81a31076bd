#!/bin/sh
# The way in: the simulator runs on the demo installation (server "demo", its trace facility
# switched on and written to once a second), the identity keys make this user a DBSA member,
# and a shell opens in the repository with CORVALISDIR, CORVALISSERVER and BACONFIG set and
# `kbxhost`, `rastro`, `basaltsim`, `secfixture` and `vmcwrite` on the path, so README.md's
# commands work as written. Leaving the shell stops the simulator and removes the keys; the
# shell's Wine prefix (build/shell-prefix) is its own. Without a terminal, the shell reads its
# commands from standard input.
set -eu
build=$1
shift
top=$(cd "$(dirname "$0")/.." && pwd)
run="$top/cmake/wine-run"

what=shell
. "$top/testbed/demo_env.sh"
demo_start

"$run" secfixture.exe >/dev/null
export CORVALISDIR="$windir" CORVALISSERVER=demo BACONFIG=baconfig.demo KBX_BUILD_DIR="$build"
wrappers="$demo/bin"
mkdir -p "$wrappers"
for program in kbxhost rastro basaltsim secfixture vmcwrite; do
  printf '#!/bin/sh\nexec "%s" "%s/bin/%s.exe" "$@"\n' "$run" "$build" "$program" >"$wrappers/$program"
  chmod +x "$wrappers/$program"
done
export PATH="$wrappers:$PATH"
"$run" rastro.exe lite -c RSF_SHMEM -f RSF_CALL >/dev/null
"$run" rastro.exe on >/dev/null
sim_command "trace-rate ms=1000 component=20 feature=3"

cd "$top"
cat <<TEXT
shell: the server "demo" runs (CORVALISDIR=$CORVALISDIR, CORVALISSERVER=demo,
shell: BACONFIG=baconfig.demo); tracing is on and a record "tick N" is written every second.
shell: try  kbxhost init | kbxhost state | kbxhost spaces | kbxhost sessions | rastro info |
shell:      rastro view | rastro -t view (Ctrl-C ends it); leave with exit.
TEXT
status=0
if [ -t 0 ]; then
  PS1='kbx-shell$ ' "${SHELL:-/bin/sh}" -i || status=$?
else
  sh || status=$?
fi
echo "shell: stopping the server simulator"
stop_sim
trap - EXIT
exit $status
