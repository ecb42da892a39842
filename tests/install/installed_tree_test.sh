#!/usr/bin/env bash
# Installs the build into a scratch root with prefix /usr (as the Debian
# package does) and checks the files, the links between the desktop entry,
# the metainfo and the icon, and AppStream's check of the whole tree.
# Usage: installed_tree_test.sh BUILD_DIR RESOURCES_DIR
set -euo pipefail
build=$1
resources=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../common/checks.sh"
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
usr=$root/usr
desktop=$usr/share/applications/morvadan.desktop
metainfo=$usr/share/metainfo/io.github.morvadan.Morvadan.metainfo.xml
check "program installed" [ -x "$usr/bin/morvadan" ]
check "desktop entry installed" cmp -s "$resources/morvadan.desktop" "$desktop"
check "metainfo installed" cmp -s "$resources/io.github.morvadan.Morvadan.metainfo.xml" "$metainfo"
check "icon installed" [ -s "$usr/share/icons/hicolor/scalable/apps/morvadan.svg" ]

key() { sed -n "s/^$1=//p" "$desktop" | head -n 1; }
tag() { sed -n "s:^ *<$1>\\(.*\\)</$1> *\$:\\1:p" "$metainfo" | head -n 1; }
check "desktop Name matches the metainfo name" [ "$(key Name)" = "$(tag name)" ]
check "metainfo launches this desktop entry" \
    grep -q '<launchable type="desktop-id">morvadan.desktop</launchable>' "$metainfo"
check "desktop Icon is the installed icon" [ "$(key Icon)" = morvadan ]
exec_word=$(key Exec)
check "desktop Exec runs the installed program" [ "${exec_word%% *}" = morvadan ]
check "metainfo provides the program" grep -q '<binary>morvadan</binary>' "$metainfo"
check "installed program answers --help without a display" \
    env -u DISPLAY -u WAYLAND_DISPLAY "$usr/bin/morvadan" --help
check "AppStream accepts the installed tree" appstreamcli validate-tree --no-net "$usr"

finish_checks "installed tree"
