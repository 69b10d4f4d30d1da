#!/usr/bin/env bash
# Runs a program on a virtual X screen of the given size as a user's desktop
# has it: the openbox window manager (frames, title bars, focus, stacking) and
# a tray along the bottom edge (trayer, which also takes the screen's bottom
# strip from the available area). The program runs on the xcb platform with a
# temporary folder of its own; its exit status is the script's.
#
#   scripts/run_under_openbox.sh 1366x768 build/tests/window_manager/window_manager_tests
#
# Exits 77 (skipped) when xvfb-run, xauth, openbox or xprop is missing.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 WIDTHxHEIGHT PROGRAM [ARGS...]" >&2
  exit 2
fi
size=$1
shift
for tool in xvfb-run xauth openbox xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing: skipped (scripts/setup.sh installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/session.sh" <<'SESSION'
set -uo pipefail
work=$1
shift
# Waits for a condition of the X session, at most 20 s.
wait_for() {
  for _ in $(seq 200); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  echo "timed out waiting for: $1" >&2
  return 1
}
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
# Openbox names itself first and tells the available area a moment later.
if ! wait_for 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
  ! wait_for 'xprop -root _NET_WORKAREA 2>/dev/null | grep -q "="'; then
  cat "$work/openbox.log" >&2
  exit 1
fi
tray=""
if command -v trayer >/dev/null; then
  full=$(xprop -root _NET_WORKAREA)
  trayer --edge bottom --align right --widthtype request --height 24 --SetDockType true --SetPartialStrut true \
    >"$work/trayer.log" 2>&1 &
  tray=$!
  # The tray's strip leaves the available area once openbox has managed it.
  wait_for '[ "$(xprop -root _NET_WORKAREA)" != "$full" ]' || true
fi
mkdir -p "$work/tmp"
TMPDIR="$work/tmp" QT_QPA_PLATFORM=xcb VK_WINDOW_MANAGER=openbox "$@"
status=$?
[ -n "$tray" ] && kill "$tray" 2>/dev/null
kill "$wm" 2>/dev/null
exit $status
SESSION
xvfb-run -a -s "-screen 0 ${size}x24" bash "$work/session.sh" "$work" "$@"
