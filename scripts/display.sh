# Sourced by the scripts: gives the editor windows an X display.
#   ensure_display      uses DISPLAY when it is set and answers, or else starts an Xvfb of its own
#   start_own_display   always starts an Xvfb of its own (the test run: its real pointer clicks
#                       must not land on anybody else's windows)
# The Xvfb is stopped when the sourcing script exits.

ensure_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return
  fi
  start_own_display
}

start_own_display() {
  # A free number is not one whose files are absent from /tmp: a server with a /tmp of its own
  # (a container, a private mount) holds the number's abstract socket all the same. So Xvfb picks
  # the number itself, skipping any whose sockets are taken, and writes it to a pipe once it
  # accepts clients.
  ZANDOR_XVFB_DIR="$(mktemp -d)"
  mkfifo "$ZANDOR_XVFB_DIR/ready"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3>"$ZANDOR_XVFB_DIR/ready" >"$ZANDOR_XVFB_DIR/log" 2>&1 &
  ZANDOR_XVFB_PID=$!
  trap 'kill "$ZANDOR_XVFB_PID" 2>/dev/null || true; rm -rf "$ZANDOR_XVFB_DIR"' EXIT

  local num=""
  # Ends with the number, or at end of file when Xvfb exits without one.
  read -r -t 60 num <"$ZANDOR_XVFB_DIR/ready" || true
  if [ -z "$num" ] || ! own_display_answers "$num"; then
    echo "could not start Xvfb${num:+ (display :$num is not the one started)}; its log:" >&2
    cat "$ZANDOR_XVFB_DIR/log" >&2
    exit 1
  fi
  export DISPLAY=":$num"
}

# True when display :$1 is served by the Xvfb started above: it still runs, it owns the
# abstract socket a client reaches first, and it has the screen it was given.
own_display_answers() {
  kill -0 "$ZANDOR_XVFB_PID" 2>/dev/null || return 1
  # (No pipe into an early-exiting grep: the sourcing scripts run with pipefail.)
  local inode owned=""
  for inode in $(awk -v name="@/tmp/.X11-unix/X$1" '$8 == name { print $7 }' /proc/net/unix); do
    owned+="$(find "/proc/$ZANDOR_XVFB_PID/fd" -lname "socket:\[$inode\]" 2>/dev/null)"
  done
  [ -n "$owned" ] || return 1
  [[ "$(DISPLAY=":$1" xdpyinfo 2>/dev/null)" =~ dimensions:\ +1280x1024\ pixels ]]
}
