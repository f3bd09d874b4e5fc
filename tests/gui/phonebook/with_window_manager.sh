#!/bin/sh
# Runs one test binary on an X server of its own with a real window manager (openbox), so that
# window frames and placement are those a user sees. QP_SCREEN sets the screen (1280x1024x24).
#
# Several of these may start at the same moment (two test runs side by side): the server picks a
# free display itself and says which once it takes clients, so no two runs share a display, and
# each step waits for the program it started to say it is ready, not for a fixed time.
set -eu
work=$(mktemp -d "${TMPDIR:-/tmp}/qp-wm.XXXXXX")
xvfb=""
wm=""
cleanup() {
    [ -z "$wm" ] || kill "$wm" 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# The server writes its display number to descriptor 3 once it accepts connections; should it fail
# to start, the pipe closes empty.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "${QP_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
number=""
read -r number <"$work/display" || true
[ -n "$number" ] || { echo "the X server did not start" >&2; exit 1; }
export DISPLAY=":$number"

# The window manager must own the screen before the first window maps, or that window gets no
# frame: openbox runs its start-up command once it manages the screen, and that is waited for
# (for a minute at most, should it never come).
openbox --startup "touch $work/ready" >/dev/null 2>&1 &
wm=$!
for i in $(seq 1 1200); do
    [ -e "$work/ready" ] && break
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.05
done
[ -e "$work/ready" ] || { echo "the window manager did not start" >&2; exit 1; }
QT_QPA_PLATFORM=xcb "$@"
