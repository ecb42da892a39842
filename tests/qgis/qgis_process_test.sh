#!/usr/bin/env bash
# The plugin as a script uses it: enabled in qgis_process, its algorithms
# listed and documented, a run whose max-depth raster is the one the same
# batch run writes, and a text file as DEM that fails with a message.
# Debian 12's qgis_process wrapper passes an option its binary refuses, so
# the binary is called. Skipped (77) when QGIS is not installed.
# Usage: qgis_process_test.sh QGIS_PROCESS_BIN
# Environment: MORVADAN_TEST_PREFIX, MORVADAN_TEST_PLUGINS (see CMakeLists.txt).
set -euo pipefail
qgis_process=${1:-}
if [ -z "$qgis_process" ] || [ ! -x "$qgis_process" ]; then
    echo "qgis_process.bin not found: skipped"
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../common/checks.sh"
export HOME=$scratch/home QGIS_PLUGINPATH=$MORVADAN_TEST_PLUGINS
export PATH=$MORVADAN_TEST_PREFIX/bin:$PATH QT_QPA_PLATFORM=offscreen
# A hang fails the check instead of the whole test's time limit.
qp() { timeout 300 "$qgis_process" "$@" 2>"$scratch/stderr"; }

cd "$scratch"
printf 'ncols 6\nnrows 5\nxllcorner 651000\nyllcorner 6862000\ncellsize 5\nNODATA_value -9999\n' >dem.asc
for y in 0 1 2 3 4; do echo "1$y 9 8.5 8 8.5 9.$y"; done >>dem.asc
gdal_translate -q -a_srs EPSG:2154 dem.asc dem.tif
echo "La rivière a débordé le 3 mai." >notes.txt

check "plugin enabled" qp plugins enable morvadan
list=$(qp list)
for id in morvadan:physical morvadan:propagation; do
    check "list names $id" grep -q "$id" <<<"$list"
done
help=$(qp help morvadan:physical)
for name in DEM MODEL MANNING ROUGHNESS RAIN RAIN_SERIES RAIN_GRIDS INFILTRATION BOUNDARIES \
    DURATION OUTPUT_EVERY THREADS OUTPUT_FOLDER MAX_DEPTH DEPTH ARRIVAL SPEED HAZARD GAUGES; do
    check "help of morvadan:physical names $name" grep -q "^$name: " <<<"$help"
done
help=$(qp help morvadan:propagation)
for name in DEM Z RAIN RATE ITERATIONS OUTPUT_FOLDER MAX_DEPTH DEPTH; do
    check "help of morvadan:propagation names $name" grep -q "^$name: " <<<"$help"
done

check "run" qp --json run morvadan:physical -- DEM=dem.tif RAIN=42 DURATION=600 \
    OUTPUT_FOLDER="$scratch/qgis" >run.json
check "run's MAX_DEPTH is the folder's max-depth.tif" \
    grep -q "\"MAX_DEPTH\": \"$scratch/qgis/max-depth.tif\"" run.json
"$MORVADAN_TEST_PREFIX/bin/morvadan" --batch --terrain dem.tif --model inertial --rain 42 \
    --duration 600 --output "$scratch/batch" >/dev/null
check "max depth as the batch writes it" cmp qgis/max-depth.tif batch/max-depth.tif

status=0
qp run morvadan:physical -- DEM=notes.txt DURATION=60 OUTPUT_FOLDER="$scratch/never" \
    >out.txt || status=$?
check "text as DEM fails, in time (status $status)" \
    bash -c '[ "$1" -ne 0 ] && [ "$1" -ne 124 ]' _ "$status"
check "text as DEM names the parameter" grep -q "DEM" out.txt "$scratch/stderr"
check "text as DEM runs nothing" [ ! -e "$scratch/never" ]

finish_checks "qgis_process"
