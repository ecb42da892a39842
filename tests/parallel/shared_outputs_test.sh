#!/usr/bin/env bash
# The outputs and boundaries of a run shared among MPI processes that are
# gathered from, or shared among, several bands, against the same run in
# one process: ASCII grids with their coordinate system, results.nc (one
# chunk per layer, and several chunk rows across the bands' cuts), the
# pictures and report, and discharges along stretches of the west and east
# edges and along a whole west edge; both physical models, every file
# compared byte for byte at 1 to 4 processes with 2 threads each, and
# bands of one row.
# Usage: shared_outputs_test.sh MORVADAN MPIRUN
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/checks.sh"
program=$(realpath "$1")
mpirun=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
source "$(dirname "${BASH_SOURCE[0]}")/shared_fixtures.sh"
terrain big.asc 257 311
terrain thin.asc 23 9
# 1100 rows: three chunk rows of results.nc, two chunks across.
terrain tall.asc 600 1100
# A coordinate system, which the ASCII grids write beside them as .prj files.
for grid in big thin tall; do
    printf '%s' 'PROJCS["WGS_1984_UTM_Zone_31N",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],PARAMETER["False_Easting",500000.0],PARAMETER["False_Northing",0.0],PARAMETER["Central_Meridian",3.0],PARAMETER["Scale_Factor",0.9996],PARAMETER["Latitude_Of_Origin",0.0],UNIT["Meter",1.0]]' >"$grid.prj"
done
# Stretches of the west and east edges across several bands: a discharge
# (its cells with data in every band it crosses), a level, a discharge that
# rises; a point inflow and a free south edge.
cat >big.csv <<'CSV'
where,kind,time_s,value
west 2050 2450,discharge,0,4
west 2450 2600,level,0,13.8
east 2100 2500,discharge,0,2
east 2100 2500,discharge,60,6
south,free,,
1257 2611,discharge,0,3
CSV
# A discharge along the whole west edge, beside a stretch of the east one.
cat >west.csv <<'CSV'
where,kind,time_s,value
west,discharge,0,5
east 2100 2500,free,,
south,free,,
CSV
cat >thin.csv <<'CSV'
where,kind,time_s,value
west 2001 2017,discharge,0,0.5
east 2003 2013,level,0,10.6
south,free,,
CSV
cat >big-gauges.csv <<'CSV'
name,where
south,1100 2100
north,1400 2500
across,1300 2010 1300 2610
CSV
cat >thin-gauges.csv <<'CSV'
name,where
corner,1011 2003
across,1020 2000 1020 2018
CSV

# compare NAME ARGS...: the plain run and the shared runs at 1 to 4 processes.
compare() {
    local name=$1 n
    shift
    check "$name: the plain run" "$program" "$@" --output "plain-$name" >/dev/null 2>&1
    for n in 1 2 3 4; do
        check "$name at $n processes runs" shared "$n" "$@" --threads 2 --output "$name-$n" >/dev/null 2>&1
        check "$name at $n processes: every file the plain run's" same_files "plain-$name" "$name-$n"
    done
}

for model in inertial swe; do
    run=(--batch --terrain big.asc --model "$model" --duration 30 --rain 30 --output-every 15)
    compare "asc-$model" "${run[@]}" --boundaries big.csv --format asc
    check "asc-$model: the coordinate system beside each grid" [ -s "asc-$model-3/max-depth.prj" ]
    compare "nc-$model" "${run[@]}" --boundaries big.csv --format nc
    compare "pictures-$model" "${run[@]}" --boundaries big.csv --gauges big-gauges.csv --gauge-every 4 \
        --pictures
    check "pictures-$model: the report written" [ -s "pictures-$model-4/report.html" ]
    compare "west-$model" "${run[@]}" --boundaries west.csv

    # Nine rows among nine processes: every band one row.
    thin=(--batch --terrain thin.asc --model "$model" --duration 15 --rain 30 --output-every 5
          --boundaries thin.csv --gauges thin-gauges.csv --gauge-every 2 --pictures)
    for format in asc nc; do
        name=thin-$format-$model
        check "$name: the plain run" "$program" "${thin[@]}" --format "$format" --output "plain-$name" >/dev/null 2>&1
        check "$name at 9 processes runs" shared 9 "${thin[@]}" --format "$format" --threads 1 --output "$name" >/dev/null 2>&1
        check "$name at 9 processes: every file the plain run's" same_files "plain-$name" "$name"
    done
done

# Layers of several chunk rows, each gathered from bands cut inside it.
tall=(--batch --terrain tall.asc --model inertial --duration 2 --rain 300 --output-every 1 --format nc)
check "results.nc over chunk rows: the plain run" "$program" "${tall[@]}" --output plain-tall >/dev/null
for n in 3 4; do
    check "results.nc over chunk rows at $n processes runs" shared "$n" "${tall[@]}" --threads 2 --output "tall-$n" >/dev/null
    check "results.nc over chunk rows at $n processes: the plain run's" same_files plain-tall "tall-$n"
done

# results.nc of a run that takes checkpoints goes through a spool of whole
# grids: refused before anything is written.
status=0
shared 2 --batch --terrain thin.asc --model inertial --duration 10 --format nc --checkpoint-every 5 \
    --output refused >/dev/null 2>err.txt || status=$?
check "nc with checkpoints in a shared run: a usage error" [ "$status" -eq 2 ]
check "nc with checkpoints in a shared run: said" grep -q "processus" err.txt
check "nc with checkpoints in a shared run: nothing written" [ ! -e refused ]

finish_checks shared_outputs_test
