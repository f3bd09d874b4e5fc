#!/bin/sh
# Runs one test binary on an X server of its own with a real window manager (openbox), so that
# window frames and placement are those a user sees. QP_SCREEN sets the screen (1280x1024x24).
set -eu
display=""
for n in $(seq 90 190); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
        display=":$n"
        break
    fi
done
[ -n "$display" ] || { echo "no free X display" >&2; exit 1; }
Xvfb "$display" -screen 0 "${QP_SCREEN:-1280x1024x24}" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT
export DISPLAY="$display"
for i in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.1
done
# The window manager must own the screen before the first window maps, or that window gets no
# frame: openbox touches a file once it has started, and that is waited for (10 s at most).
ready=$(mktemp -u "${TMPDIR:-/tmp}/qp-wm-ready.XXXXXX")
openbox --startup "touch $ready" >/dev/null 2>&1 &
wm=$!
trap 'kill $wm $xvfb 2>/dev/null || true; rm -f "$ready"' EXIT
for i in $(seq 1 100); do
    [ -e "$ready" ] && break
    sleep 0.1
done
[ -e "$ready" ] || { echo "the window manager did not start" >&2; exit 1; }
QT_QPA_PLATFORM=xcb "$@"
