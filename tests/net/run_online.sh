#!/bin/sh
# run_online.sh PREFIX COMMAND...
# Runs COMMAND in a network namespace of its own in which loopback and a
# dummy interface are up, so that the machine counts as connected while
# traffic still cannot leave it, with a fresh Wine prefix (and server) of its
# own at PREFIX: Wine creates sockets in its server, which must live in this
# namespace.
set -eu
if [ "${OSTREL_ONLINE_NAMESPACE:-}" != 1 ]; then
  exec unshare -n env OSTREL_ONLINE_NAMESPACE=1 "$0" "$@"
fi
prefix=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
ip link set lo up
# A dummy interface; where the kernel has no dummy driver, a pair of
# virtual Ethernet ends, which stays inside the namespace just the same.
if ip link add d0 type dummy 2>/dev/null; then
  ip link set d0 up
else
  ip link add d0 type veth peer name d1
  ip link set d0 up
  ip link set d1 up
fi
export WINEPREFIX="$prefix"
"$here/../../scripts/wine-prefix" start "$prefix"
status=0
"$@" || status=$?
"$here/../../scripts/wine-prefix" stop "$prefix"
exit $status
