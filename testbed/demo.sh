#!/bin/sh
# The demo: the administration host loads keelbox.dll and prints what it sees.
set -eu
build=$1
shift
echo "demo: nothing to show yet"
