#!/bin/sh
# Set-up and clean-up of an installation folder whose etc folder cannot be written:
#   rodir.sh lock DIR     (re)creates DIR/etc with a configuration file and its template, then
#                         takes write access away (for root, whom permissions do not stop, the
#                         folder is made immutable)
#   rodir.sh unlock DIR   gives it back
set -u
dir=$2
etc="$dir/etc"
unlock() {
  [ -d "$etc" ] || return 0
  chattr -i "$etc" 2>/dev/null || true
  chmod u+w "$etc" 2>/dev/null || true
}
case "$1" in
  lock)
    unlock
    rm -rf "$dir"
    mkdir -p "$etc"
    printf 'BUFFERS 150 # buffers\nLOCKS 2000\n' >"$etc/baconfig.ro"
    printf 'BUFFERS 100\nLOCKS 2000\n' >"$etc/baconfig.std"
    chmod a-w "$etc"
    if touch "$etc/.probe" 2>/dev/null; then
      rm -f "$etc/.probe"
      chattr +i "$etc" 2>/dev/null || true
    fi
    ;;
  unlock) unlock ;;
esac
exit 0
