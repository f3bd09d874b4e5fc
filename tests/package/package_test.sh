#!/bin/sh
# Builds the Debian package twice with scripts/package, in two folders of its own, and checks that
# the two are the same bytes; unpacks it into a throwaway root and checks that what it installs
# works from there: the programs, the menu entry on a first start, the desktop and AppStream files;
# then lintian with every tag shown. Last, a DESTDIR install under /usr/local has a menu entry
# that starts the program from there.
#
#   package_test.sh WORK_DIR SOURCE_DIR   (WORK_DIR keeps the two build folders between runs)
set -eu
KEEP=$1
SOURCE=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
ID=io.github.quillpost.Quillpost

# Half the processors each, both at once.
JOBS=$(( ($(nproc 2>/dev/null || echo 2) + 1) / 2 ))
for side in a b; do
    QP_JOBS=$JOBS QP_PACKAGE_BUILD_DIR="$KEEP/build-$side" QP_OUT_DIR="$WORK/out-$side" \
        sh "$SOURCE/scripts/package" >"$WORK/package-$side.log" 2>&1 &
    eval "PID_$side=$!"
done
for side in a b; do
    eval "pid=\$PID_$side"
    wait "$pid" || { tail -n 40 "$WORK/package-$side.log" >&2; fail "scripts/package did not build the package"; }
done
DEB=$(ls "$WORK"/out-a/*.deb)
cmp "$DEB" "$WORK"/out-b/*.deb || fail "two builds of the package differ"

ROOT=$WORK/root
dpkg -x "$DEB" "$ROOT"
for f in usr/bin/quillpost usr/bin/quillpost-init usr/libexec/quillpost/quillpost-menu; do
    [ -x "$ROOT/$f" ] || fail "$f is missing or not executable"
done
for f in usr/share/icons/hicolor/scalable/apps/$ID.svg usr/share/man/man1/quillpost.1.gz \
    usr/share/man/man1/quillpost-init.1.gz usr/share/metainfo/$ID.metainfo.xml; do
    [ -f "$ROOT/$f" ] || fail "$f is missing"
done
for lng in "$SOURCE"/Languages/*.lng; do
    [ -e "$lng" ] || continue
    [ -f "$ROOT/usr/share/quillpost/Languages/$(basename "$lng")" ] || fail "language $(basename "$lng") is missing"
done
field() {
    dpkg-deb -f "$DEB" "$1"
}
field Depends | grep -q 'libqt6widgets6' || fail "the Qt libraries are not among the dependencies"
field Recommends | grep -q 'ca-certificates' || fail "ca-certificates is not recommended"
field Suggests | grep -q 'network-manager' || fail "network-manager is not suggested"
[ -n "$(field Homepage)" ] || fail "no Homepage field"
head -n 1 "$ROOT/usr/share/doc/quillpost/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "debian/copyright is not in the machine-readable format"

DESKTOP=$ROOT/usr/share/applications/$ID.desktop
desktop-file-validate "$DESKTOP" || fail "the desktop entry is not valid"
EXEC=$(sed -n 's/^Exec=//p' "$DESKTOP")
[ "$EXEC" = /usr/libexec/quillpost/quillpost-menu ] || fail "the menu entry starts $EXEC"
grep -q "^Icon=$ID\$" "$DESKTOP" || fail "the menu entry does not name the installed icon"
appstreamcli validate --pedantic --no-net "$ROOT/usr/share/metainfo/$ID.metainfo.xml" >/dev/null ||
    fail "the AppStream file does not pass the pedantic validation"

# --help needs no display.
env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "$ROOT/usr/bin/quillpost" --help | grep -q -- '--send' ||
    fail "quillpost --help does not list --send"

# A first start from the menu makes ~/Quillpost ready, readable only by its owner; a second one
# leaves it as it is.
HOME=$WORK/home
export HOME
mkdir "$HOME"
"$ROOT$EXEC" --help >/dev/null || fail "the menu entry did not start the program"
[ "$(stat -c %a "$HOME/Quillpost")" = 700 ] || fail "the new data folder is not 0700"
"$ROOT/usr/bin/quillpost-init" --check "$HOME/Quillpost" >/dev/null || fail "the tables made on first use are not sound"
COUNT=$(/usr/bin/python3 -c 'import sys, dbfread; print(len(list(dbfread.DBF(sys.argv[1], encoding="cp866"))))' \
    "$HOME/Quillpost/operator.DBF")
[ "$COUNT" -gt 0 ] || fail "the first start wrote no example operators"
cp "$HOME/Quillpost/operator.DBF" "$WORK/before"
"$ROOT$EXEC" --help >/dev/null
cmp -s "$HOME/Quillpost/operator.DBF" "$WORK/before" || fail "a second start changed the tables"

if [ "$(id -u)" -eq 0 ]; then
    LINTIAN_ROOT=--allow-root
else
    LINTIAN_ROOT=
fi
lintian $LINTIAN_ROOT -EvIL +pedantic --fail-on error "$DEB" >"$WORK/lintian.txt" || {
    cat "$WORK/lintian.txt" >&2
    fail "lintian reports errors"
}
if grep -E '^[EWIP]: .*hardening' "$WORK/lintian.txt"; then
    fail "lintian finds the hardening above missing"
fi

# The same build installed under another prefix: the menu entry starts that install's launcher.
DEST=$WORK/dest
DESTDIR=$DEST cmake --install "$KEEP/build-a" --prefix /usr/local >/dev/null
EXEC=$(sed -n 's/^Exec=//p' "$DEST/usr/local/share/applications/$ID.desktop")
[ "$EXEC" = /usr/local/libexec/quillpost/quillpost-menu ] || fail "under /usr/local the menu entry starts $EXEC"
HOME=$WORK/home-local
mkdir "$HOME"
"$DEST$EXEC" --help | grep -q -- '--send' || fail "the menu entry under /usr/local did not start the program"
[ -f "$HOME/Quillpost/phone.dbf" ] || fail "the menu entry under /usr/local did not prepare the folder"
echo "package $(basename "$DEB") builds the same twice, installs and runs"
