#!/usr/bin/env bash
# Builds the Debian package of this build with CPack into a scratch folder and
# checks its control fields and its files.
# Usage: package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../common/checks.sh"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 \
    || { cat "$out/cpack.log" >&2; exit 1; }
debs=("$out"/morvadan_*.deb)
check "one package: ${debs[*]}" [ "${#debs[@]}" -eq 1 ]
check "package named after its version: ${debs[0]}" \
    [ "$(basename "${debs[0]}")" = "morvadan_${version}_$(dpkg --print-architecture).deb" ]
deb=${debs[0]}
control() { dpkg-deb --field "$deb" "$1"; }
check "Package" [ "$(control Package)" = morvadan ]
check "Version" [ "$(control Version)" = "$version" ]
check "Section" [ "$(control Section)" = science ]
check "Maintainer" [ -n "$(control Maintainer)" ]
check "Description" [ -n "$(control Description)" ]
depends=$(control Depends)
for library in libqt6core6 libqt6widgets6 libqt6opengl6 libgdal libgomp1 libc6; do
    check "Depends names $library: $depends" grep -q "$library" <<<"$depends"
done
files=$(dpkg-deb --contents "$deb" | awk '{ print $NF }')
for file in ./usr/bin/morvadan ./usr/share/applications/morvadan.desktop \
    ./usr/share/metainfo/io.github.morvadan.Morvadan.metainfo.xml \
    ./usr/share/icons/hicolor/scalable/apps/morvadan.svg; do
    check "package holds $file" grep -qxF "$file" <<<"$files"
done
finish_checks "package"
