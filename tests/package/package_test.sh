#!/bin/sh
# Builds the Debian package from the build folder, unpacks it into a throwaway root and checks
# that what it installs works from there: the programs, the menu entry on a first start, the
# desktop and AppStream files; then lintian.
#
#   package_test.sh BUILD_DIR SOURCE_DIR
set -eu
BUILD=$1
SOURCE=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

if ! cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1; then
    cat "$WORK/cpack.log" >&2
    fail "cpack did not build the package"
fi
DEB=$(ls "$WORK"/out/*.deb)
ROOT=$WORK/root
dpkg -x "$DEB" "$ROOT"

for f in usr/bin/quillpost usr/bin/quillpost-init usr/libexec/quillpost/quillpost-menu; do
    [ -x "$ROOT/$f" ] || fail "$f is missing or not executable"
done
for f in usr/share/icons/hicolor/scalable/apps/quillpost.svg usr/share/man/man1/quillpost.1.gz \
    usr/share/man/man1/quillpost-init.1.gz usr/share/metainfo/quillpost.metainfo.xml; do
    [ -f "$ROOT/$f" ] || fail "$f is missing"
done
for lng in "$SOURCE"/Languages/*.lng; do
    [ -e "$lng" ] || continue
    [ -f "$ROOT/usr/share/quillpost/Languages/$(basename "$lng")" ] || fail "language $(basename "$lng") is missing"
done
dpkg-deb -f "$DEB" Depends | grep -q 'libqt6widgets6' || fail "the Qt libraries are not among the dependencies"

DESKTOP=$ROOT/usr/share/applications/quillpost.desktop
desktop-file-validate "$DESKTOP" || fail "the desktop entry is not valid"
EXEC=$(sed -n 's/^Exec=//p' "$DESKTOP")
[ -x "$ROOT$EXEC" ] || fail "the menu entry starts $EXEC, which the package does not hold"
# Warnings (an id that is not a reversed domain name) are allowed; errors are not.
if appstreamcli validate --no-net "$ROOT/usr/share/metainfo/quillpost.metainfo.xml" | grep '^E:'; then
    fail "the AppStream file has errors"
fi

# --help needs no display.
env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "$ROOT/usr/bin/quillpost" --help | grep -q -- '--send' ||
    fail "quillpost --help does not list --send"

# A first start from the menu makes ~/Quillpost ready; a second one leaves it as it is.
HOME=$WORK/home
export HOME
"$ROOT$EXEC" --help >/dev/null || fail "the menu entry did not start the program"
"$ROOT/usr/bin/quillpost-init" --check "$HOME/Quillpost" || fail "the tables made on first use are not sound"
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
lintian $LINTIAN_ROOT --fail-on error "$DEB" || fail "lintian reports errors"
echo "package $(basename "$DEB") installs and runs"
