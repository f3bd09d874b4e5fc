#!/bin/sh
# The desktop entry and the AppStream file as the install makes them: valid, the AppStream file
# also under the validator's pedantic checks, without the network.
#
#   metadata_test.sh CONFIGURED_PACKAGING_DIR SOURCE_DIR
set -eu
BUILT=$1
SOURCE=$2
ID=io.github.quillpost.Quillpost
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

sed 's|@QP_MENU_LAUNCHER@|/usr/libexec/quillpost/quillpost-menu|' "$SOURCE/packaging/$ID.desktop.in" >"$WORK/$ID.desktop"
desktop-file-validate "$WORK/$ID.desktop" || fail "the desktop entry is not valid"
for key in Name GenericName Comment Keywords; do
    grep -q "^$key\[uk\]=" "$WORK/$ID.desktop" || fail "the desktop entry has no Ukrainian $key"
done

# The id keeps the capital letter the program's desktop file name has; that one hint is expected.
appstreamcli validate --pedantic --no-net "$BUILT/$ID.metainfo.xml" >"$WORK/validate.txt" 2>&1 ||
    { cat "$WORK/validate.txt" >&2; fail "appstreamcli validate --pedantic fails"; }
if grep -E '^[EWIP]:' "$WORK/validate.txt" | grep -v '^P: [^ ]*: cid-contains-uppercase-letter '; then
    fail "the AppStream file has the findings above"
fi
for lang in ru uk; do
    grep -q "<summary xml:lang=\"$lang\">" "$BUILT/$ID.metainfo.xml" || fail "no summary in $lang"
    grep -q "<p xml:lang=\"$lang\">" "$BUILT/$ID.metainfo.xml" || fail "no description in $lang"
done
echo "the desktop entry and the AppStream file are valid"
