#!/usr/bin/env bash
# start_own_display gets an Xvfb of its own while another X server, keeping its files in a /tmp
# of its own as one in a container does, holds the first free display number: that number's
# files are absent from our /tmp, but its abstract socket is taken.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
other=""
trap '[ -z "$other" ] || kill "$other" 2>/dev/null || true; rm -rf "$work"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

# A mount namespace (inside a user namespace, so that no root is needed) gives it its own /tmp.
if ! unshare -rm --propagation private sh -c 'mount -t tmpfs tmpfs /tmp' 2>/dev/null; then
  echo "skipped: no mount namespace can be made here"
  exit 77
fi
mkfifo "$work/ready"
unshare -rm --propagation private \
  sh -c 'mount -t tmpfs tmpfs /tmp && exec Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp' \
  3>"$work/ready" >"$work/other.log" 2>&1 &
other=$!
number=""
read -r -t 60 number <"$work/ready" || true
[ -n "$number" ] || { cat "$work/other.log" >&2; fail "the other Xvfb did not start"; }
[ ! -e "/tmp/.X11-unix/X$number" ] && [ ! -e "/tmp/.X$number-lock" ] \
  || fail "the other Xvfb's files for :$number are in this /tmp"

(
  unset DISPLAY
  source "$root/scripts/display.sh"
  start_own_display
  [ "$DISPLAY" != ":$number" ] || fail "took :$number, the other server's number"
  [[ "$(xdpyinfo)" =~ dimensions:\ +1280x1024\ pixels ]] || fail "$DISPLAY answers with another screen"
  ! own_display_answers "$number" || fail "the other server on :$number passes for our own"
  echo "the other Xvfb holds :$number; ours is $DISPLAY"
)
