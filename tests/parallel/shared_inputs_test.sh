#!/usr/bin/env bash
# The inputs placed cell by cell in a run shared among MPI processes, against
# the same run in one process: a Manning raster with cells without data, rain
# grids on a coarser grid (a CSV list and the same as a NetCDF cube), rain
# grids in another coordinate system, Green-Ampt and curve-number
# infiltration, a land cover with its table; every output file compared byte
# for byte at 1 to 4 processes with 2 threads each, for both physical models;
# bands of one row; and a raster input cut short, which one band cannot read.
# Usage: shared_inputs_test.sh MORVADAN MPIRUN
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/checks.sh"
program=$(realpath "$1")
mpirun=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
source "$(dirname "${BASH_SOURCE[0]}")/shared_fixtures.sh"

# grid FILE WIDTH HEIGHT CELLSIZE XLL YLL AWK-EXPRESSION: an ESRI grid whose
# value at column c, row r (0 the north) is the expression, -9999 for none.
grid() {
    awk -v w="$2" -v h="$3" -v s="$4" -v x0="$5" -v y0="$6" "BEGIN {
        printf \"ncols %d\\nnrows %d\\nxllcorner %s\\nyllcorner %s\\ncellsize %s\\nNODATA_value -9999\\n\", w, h, x0, y0, s
        for (r = 0; r < h; r++) {
            line = \"\"
            for (c = 0; c < w; c++) {
                v = $7
                line = line (c ? \" \" : \"\") v
            }
            print line
        }
    }" >"$1"
}
# A terrain sloping to the south with ripples, a hole and a corner without data.
slope='(((c - w / 4) ^ 2 + (r - h / 4) ^ 2 < w / 2 || (r > h - h / 12 - 1 && c < w / 12)) ? -9999 : sprintf("%.3f", 10 + 0.01 * (h - r) + 0.02 * (c > w / 2 ? c - w / 2 : w / 2 - c) + 0.5 * sin(c / 9.0) * cos(r / 13.0)))'
grid big.asc 129 157 2 1000 2000 "$slope"
grid thin.asc 23 9 2 1000 2000 "$slope"
# Manning's n on the terrain's grid, without data in a disc and along two
# rows where bands are cut.
grid manning.asc 129 157 2 1000 2000 '(((c - 60) ^ 2 + (r - 75) ^ 2 < 300 || r == 38 || r == 39) ? -9999 : 0.03 + 0.02 * ((c + 2 * r) % 3))'
grid manning-thin.asc 23 9 2 1000 2000 '(c == 5 ? -9999 : 0.03 + 0.02 * ((c + r) % 3))'
# Rain on cells of 30 m, ending short of the terrain's east and south edges,
# without data on some cells, evaporating on one in the second grid.
for k in 0 1 2; do
    grid "rain$k.asc" 8 11 30 990 2010 "((c + r) % 11 == 4 ? -9999 : ($k == 1 && c == 3 && r == 5 ? -20 : 10 + 7 * ((3 * c + r + $k) % 5)))"
done
printf 'time_s,file\n0,rain0.asc\n20,rain1.asc\n40,rain2.asc\n' >rain.csv
# The same grids as a NetCDF cube rain(time, y, x).
gdalbuildvrt -q -separate rain.vrt rain0.asc rain1.asc rain2.asc
gdal_translate -q -ot Float64 -of netCDF -mo "NETCDF_DIM_EXTRA={time}" -mo "NETCDF_DIM_time_DEF={3,6}" \
    -mo "NETCDF_DIM_time_VALUES={100,120,140}" -mo "time#units=seconds since 2020-01-01" \
    rain.vrt rain.nc
# The terrain in UTM 31N and rain grids in longitude and latitude, of cells
# about 30 m.
gdal_translate -q -a_srs EPSG:32631 big.asc big-utm.tif
for k in 0 1; do
    gdal_translate -q -a_srs EPSG:32631 "rain$k.asc" "rain$k-utm.tif"
    gdalwarp -q -t_srs EPSG:4326 -r near -tr 0.00027 0.00027 "rain$k-utm.tif" "rain$k-ll.tif"
done
printf 'time_s,file\n0,rain0-ll.tif\n25,rain1-ll.tif\n' >rain-ll.csv
# Land-cover classes on cells of 4 m, without data in a corner.
grid cover.asc 66 80 4 998 1998 '(c < 8 && r > 70 ? -9999 : 1 + (int(c / 5) + int(r / 4)) % 4)'
# The same with a class that the table lacks in a few cells of the north.
grid cover5.asc 66 80 4 998 1998 '(c < 8 && r > 70 ? -9999 : (r < 3 && c > 30 && c < 34 ? 5 : 1 + (int(c / 5) + int(r / 4)) % 4))'
grid cover-thin.asc 12 5 4 998 1998 '(c == 2 ? -9999 : 1 + (c + r) % 4)'
cat >cover.csv <<'CSV'
class,manning,infiltration
1,0.03,none
2,0.05,"green-ampt:12,90,0.35"
3,0.08,scs:72
4,0.04,constant:6
CSV
cat >big.csv <<'CSV'
where,kind,time_s,value
west,level,0,12.5
west,level,60,13
south,free,,
1130 2300,discharge,0,2
1130 2300,discharge,60,4
CSV
cat >thin.csv <<'CSV'
where,kind,time_s,value
west,level,0,11
south,free,,
1030 2009,discharge,0,0.5
CSV
cat >big-gauges.csv <<'CSV'
name,where
south,1100 2020
north,1200 2290
middle,1130 2150
across,1150 2010 1150 2310
CSV

# compare NAME ARGS...: the plain run of ARGS and the same at 1 to 4 processes.
compare() {
    local name=$1 n
    shift
    check "$name: the plain run" "$program" "$@" --output "plain-$name" >/dev/null
    for n in 1 2 3 4; do
        check "$name at $n processes runs" shared "$n" "$@" --threads 2 --output "$name-$n" >/dev/null
        check "$name at $n processes: every file the plain run's" same_files "plain-$name" "$name-$n"
    done
}

for model in inertial swe; do
    base=(--batch --model "$model" --duration 60 --output-every 30 --boundaries big.csv
          --gauges big-gauges.csv --gauge-every 7)
    compare "manning-$model" "${base[@]}" --terrain big.asc --rain 30 --manning-raster manning.asc
    compare "rain-$model" "${base[@]}" --terrain big.asc --rain-grids rain.csv
    compare "cube-$model" "${base[@]}" --terrain big.asc --rain-grids rain.nc
    check "$model: the cube's results are the list's" same_files "plain-rain-$model" "plain-cube-$model"
    compare "utm-$model" "${base[@]}" --terrain big-utm.tif --rain-grids rain-ll.csv
    compare "green-ampt-$model" "${base[@]}" --terrain big.asc --rain-grids rain.csv \
        --infiltration green-ampt:10,110,0.3
    compare "scs-$model" "${base[@]}" --terrain big.asc --rain 100 --infiltration scs:98
    compare "cover-$model" "${base[@]}" --terrain big.asc --rain-grids rain.csv \
        --landcover cover.asc --landcover-table cover.csv
    check "$model: the soil's water written" [ -s "plain-cover-$model/infiltrated.tif" ]

    # Nine rows among nine processes: every band one row, every input's
    # rows read a band at a time.
    for inputs in "--manning-raster manning-thin.asc --infiltration green-ampt:10,110,0.3" \
                  "--landcover cover-thin.asc --landcover-table cover.csv"; do
        # shellcheck disable=SC2206
        thin=(--batch --terrain thin.asc --model "$model" --duration 15 --output-every 5
              --boundaries thin.csv --rain-grids rain.csv $inputs)
        check "$model on 9 rows ($inputs): the plain run" "$program" "${thin[@]}" --output "thin-$model" >/dev/null
        check "$model on 9 rows ($inputs) at 9 processes runs" shared 9 "${thin[@]}" --threads 1 \
            --output "thin-$model-9" >/dev/null
        check "$model on 9 rows ($inputs) at 9 processes: every file the plain run's" \
            same_files "thin-$model" "thin-$model-9"
        rm -rf "thin-$model" "thin-$model-9"
    done
done

# ---- an input that one band cannot read ----------------------------------
# The Manning raster as a GeoTIFF cut short: the rows of the last process
# (the south, at the end of the file) are missing, the others' are whole.
gdal_translate -q manning.asc manning.tif
cp manning.tif cut.tif
truncate -s $(( $(stat -c %s cut.tif) * 9 / 10 )) cut.tif
status=0
shared 3 --batch --terrain big.asc --model inertial --duration 10 --manning-raster cut.tif \
    --output unread >/dev/null 2>err.txt || status=$?
cat err.txt
check "an unreadable band of an input fails the run" [ "$status" -eq 1 ]
check "the process that could not read is named" grep -q "processus 2 : cut.tif : lignes" err.txt
check "said once" [ "$(grep -c processus err.txt)" -eq 1 ]
check "nothing written" [ ! -e unread ]
# A rain grid cut short in the same way.
for k in 0 1; do
    gdal_translate -q -co BLOCKYSIZE=1 -outsize 400% 400% "rain$k.asc" "rain$k.tif"
done
cp rain1.tif rain1-cut.tif
truncate -s $(( $(stat -c %s rain1-cut.tif) * 9 / 10 )) rain1-cut.tif
printf 'time_s,file\n0,rain0.tif\n20,rain1-cut.tif\n' >rain-cut.csv
status=0
shared 3 --batch --terrain big.asc --model swe --duration 10 --rain-grids rain-cut.csv \
    --output unread >/dev/null 2>err.txt || status=$?
cat err.txt
check "an unreadable band of a rain grid fails the run" [ "$status" -eq 1 ]
check "the process that could not read the rain is named" grep -q "processus 2 : rain-cut.csv : ligne 3 : .*rain1-cut.tif : lignes" err.txt
check "nothing written for the rain" [ ! -e unread ]
# A class that only one band's cells hold, missing from the table: the usage
# error of the plain run, from the process that met it.
status=0
"$program" --batch --terrain big.asc --model inertial --duration 10 --landcover cover5.asc \
    --landcover-table cover.csv --output short >/dev/null 2>plain-err.txt || status=$?
check "a class missing from the table: a usage error in the plain run" [ "$status" -eq 2 ]
status=0
shared 4 --batch --terrain big.asc --model inertial --duration 10 --landcover cover5.asc \
    --landcover-table cover.csv --output short >/dev/null 2>err.txt || status=$?
cat err.txt
check "a class missing from the table: a usage error in a shared run" [ "$status" -eq 2 ]
check "the plain run's message, from the process that met it" \
    grep -qF "processus 0 : $(sed 's/^morvadan: //' plain-err.txt)" err.txt
check "nothing written for the table" [ ! -e short ]

finish_checks shared_inputs_test
