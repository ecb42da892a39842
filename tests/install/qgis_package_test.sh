#!/usr/bin/env bash
# The QGIS plugin's Debian package beside the program's: its own package,
# for every architecture, that depends on QGIS and on this very program,
# while the program's package names it only as a suggestion.
# Usage: qgis_package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../common/checks.sh"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 \
    || { cat "$out/cpack.log" >&2; exit 1; }
plugin=$out/morvadan-qgis_${version}_all.deb
program=$out/morvadan_${version}_$(dpkg --print-architecture).deb
check "plugin package made: $(ls "$out")" [ -f "$plugin" ]
check "program package made" [ -f "$program" ]
field() { dpkg-deb --field "$1" "$2"; }
check "Package" [ "$(field "$plugin" Package)" = morvadan-qgis ]
check "Architecture" [ "$(field "$plugin" Architecture)" = all ]
depends=$(field "$plugin" Depends)
for wanted in "morvadan (= $version)" qgis python3-qgis; do
    check "plugin Depends names $wanted: $depends" grep -qF "$wanted" <<<"$depends"
done
check "program Suggests the plugin" [ "$(field "$program" Suggests)" = morvadan-qgis ]
for name in Depends Recommends; do
    check "program's $name leave QGIS out" bash -c '! grep -q qgis <<<"$1"' _ \
        "$(field "$program" "$name")"
done
files=$(dpkg-deb --contents "$plugin" | awk '{ print $NF }')
dir=./usr/share/qgis/python/plugins/morvadan
for file in __init__.py metadata.txt batchprocess.py morvadanprovider.py icon.svg; do
    check "plugin package holds $file" grep -qxF "$dir/$file" <<<"$files"
done
check "plugin package holds nothing else" bash -c '! grep -v "^$1" <<<"$2" | grep -q "[^/]$"' _ \
    "$dir/" "$files"
dpkg-deb --extract "$plugin" "$out/root"
check "metadata version is the program's" grep -qx "version=$version" "$out/root/$dir/metadata.txt"
check "metadata declares a Processing provider" \
    grep -qx "hasProcessingProvider=yes" "$out/root/$dir/metadata.txt"
finish_checks "QGIS plugin package"
