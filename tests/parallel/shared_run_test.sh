#!/usr/bin/env bash
# A run shared among MPI processes against the same run in one process: an
# odd-sized terrain with cells without data, rain, a point inflow, a free
# edge and a level edge, both physical models, every output file compared
# byte for byte at 1 to 4 processes (and 2 threads each); bands of one row;
# and a process killed in the middle of a run.
# Usage: shared_run_test.sh MORVADAN MPIRUN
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
# A level edge in the west, a free one in the south, a point inflow near the
# north-west corner that rises over the run.
cat >big.csv <<'CSV'
where,kind,time_s,value
west,level,0,13.5
west,level,60,14
south,free,,
1257 2611,discharge,0,3
1257 2611,discharge,100,5
CSV
cat >thin.csv <<'CSV'
where,kind,time_s,value
west,level,0,11
south,free,,
1030 2009,discharge,0,0.5
CSV
# Gauges in several bands, and lines that cross the cuts between bands.
cat >big-gauges.csv <<'CSV'
name,where
south,1100 2100
north,1400 2500
middle,1257 2300
across,1300 2010 1300 2610
slant,1050 2050 1450 2550
level,1010 2400 1500 2400
CSV
cat >thin-gauges.csv <<'CSV'
name,where
inflow,1030 2009
corner,1011 2003
slant,1002 2001 1044 2017
across,1020 2000 1020 2018
CSV

for model in inertial swe; do
    args=(--batch --terrain big.asc --model "$model" --duration 120 --rain 30 --output-every 40
          --boundaries big.csv --gauges big-gauges.csv --gauge-every 7)
    check "$model: the plain run" "$program" "${args[@]}" --output "plain-$model" >/dev/null
    for n in 1 2 3 4; do
        check "$model at $n processes runs" shared "$n" "${args[@]}" --threads 2 --output "$model-$n" >/dev/null
        check "$model at $n processes: every file the plain run's" same_files "plain-$model" "$model-$n"
    done
    # Nine rows among nine processes: every band one row, its halo from several others.
    thin=(--batch --terrain thin.asc --model "$model" --duration 15 --rain 30 --output-every 5
          --boundaries thin.csv --gauges thin-gauges.csv --gauge-every 2)
    check "$model on 9 rows: the plain run" "$program" "${thin[@]}" --output "thin-$model" >/dev/null
    for n in 9 5; do
        check "$model on 9 rows at $n processes runs" shared "$n" "${thin[@]}" --threads 1 --output "thin-$model-$n" >/dev/null
        check "$model on 9 rows at $n processes: every file the plain run's" same_files "thin-$model" "thin-$model-$n"
    done
    # A run that stops once steady: every band's depths in the check.
    steady=(--batch --terrain thin.asc --model "$model" --duration 1200 --output-every 300
            --boundaries thin.csv --until-steady 0.0005)
    check "$model until steady: the plain run" "$program" "${steady[@]}" --output "steady-$model" >/dev/null
    check "$model until steady at 3 processes runs" shared 3 "${steady[@]}" --output "steady-$model-3" >/dev/null
    check "$model until steady at 3 processes: every file the plain run's" same_files "steady-$model" "steady-$model-3"
done

status=0
shared 10 --batch --terrain thin.asc --model swe --duration 60 --output many >/dev/null 2>err.txt || status=$?
check "more processes than rows: refused" [ "$status" -eq 2 ]
check "more processes than rows: said" grep -q "au plus un par ligne" err.txt

# Options whose inputs or outputs the bands do not share yet are refused
# before anything is read or written.
for refused in "--checkpoint-every 5"; do
    status=0
    # shellcheck disable=SC2086
    shared 2 --batch --terrain thin.asc --model inertial --duration 10 $refused --output "refused" \
        >/dev/null 2>err.txt || status=$?
    check "$refused in a shared run: a usage error" [ "$status" -eq 2 ]
    check "$refused in a shared run: said" grep -q "processus" err.txt
    check "$refused in a shared run: nothing written" [ ! -e refused ]
done

# ---- a band that cannot be read ------------------------------------------
# The plain run's altitudes as a GeoTIFF cut short: the last process's rows
# (the south, at the end of the file) are missing, the others' are whole.
cp plain-inertial/altitude.tif cut.tif
truncate -s $(( $(stat -c %s cut.tif) * 9 / 10 )) cut.tif
status=0
shared 3 --batch --terrain cut.tif --model inertial --duration 10 --output unread >/dev/null 2>err.txt || status=$?
check "an unreadable band fails the run" [ "$status" -ne 0 ]
check "the process that could not read is named" grep -q "processus 2 : cut.tif : lignes" err.txt
check "the others read theirs" bash -c "! grep -q 'processus [01] :' err.txt"
check "no result of the unread run" bash -c "! ls unread 2>/dev/null | grep -Ev '^\\.' | grep -q ."

# ---- a process killed -----------------------------------------------------
# A run far longer than the test; once it steps, one process is killed.
ASAN_OPTIONS=$mpi_asan "$mpirun" --oversubscribe -np 3 "$program" --batch --terrain big.asc --model swe --duration 1e6 \
    --output-every 1e5 --boundaries big.csv --output killed >out.txt 2>err.txt &
launcher=$!
trap 'kill "$launcher" 2>/dev/null || true; rm -rf "$work"' EXIT
# Running once process 0 reports its first step.
until [ -s out.txt ]; do
    kill -0 "$launcher" 2>/dev/null || break
    sleep 0.2
done
mapfile -t children < <(ps -o pid= --ppid "$launcher" | tr -d ' ')
check "three processes under the launcher" [ "${#children[@]}" -eq 3 ]
victim=${children[1]:-0}
rank=$(tr '\0' '\n' <"/proc/$victim/environ" 2>/dev/null | sed -n 's/^OMPI_COMM_WORLD_RANK=//p')
killed=$SECONDS
[ "$victim" -gt 0 ] && kill -KILL "$victim"
status=0
wait "$launcher" || status=$?
echo "the run ended $((SECONDS - killed)) s after the kill"
check "a killed process ends the run with a failure" [ "$status" -ne 0 ]
check "the killed process is named by its rank" grep -Eq "rank $rank .*signal 9" err.txt
gone() {
    local pid
    for pid in "${children[@]}"; do
        [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" = "" ] || return 1
    done
}
# Orphans would run on; the launcher's children are reaped once it has gone.
for _ in $(seq 300); do
    gone && break
    sleep 0.1
done
check "no process left behind" gone
check "no result under a final name" bash -c "! ls killed | grep -Ev '^\\.' | grep -q ."

finish_checks shared_run_test
