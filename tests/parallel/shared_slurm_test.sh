#!/usr/bin/env bash
# A run shared among processes as a batch job on the one-node Slurm cluster
# (scripts/slurm-local): sbatch runs mpirun with three processes, and every
# output file equals the plain run's. Skipped (status 77) with a message
# when Slurm is not installed or its cluster cannot start.
# Usage: shared_slurm_test.sh MORVADAN MPIRUN SLURM_LOCAL
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/checks.sh"
program=$(realpath "$1")
mpirun=$2
slurm_local=$(realpath "$3")
for tool in slurmctld slurmd munged sbatch squeue; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (slurm-wlm, munge)"
        exit 77
    fi
done
work=$(mktemp -d /tmp/morvadan-shared-slurm.XXXXXX)
chmod 755 "$work" # munged wants its socket reachable by all
export MORVADAN_SLURM_DIR=$work/cluster
export MORVADAN_SLURM_PORT=${MORVADAN_SLURM_PORT:-6837}
export SLURM_CONF=$MORVADAN_SLURM_DIR/slurm.conf
finish() {
    "$slurm_local" stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap finish EXIT
if ! "$slurm_local" start >"$work/start.log" 2>&1; then
    echo "SKIP: the one-node Slurm cluster does not start:"
    tail -n 5 "$work/start.log"
    exit 77
fi
cd "$work"

awk 'BEGIN {
    printf "ncols 41\nnrows 37\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n"
    for (r = 0; r < 37; r++) {
        line = ""
        for (c = 0; c < 41; c++)
            line = line (c ? " " : "") ((c == 7 && r == 9) ? "-9999" : sprintf("%.3f", 5 + 0.02 * (37 - r) + 0.2 * sin(c / 4.0)))
        print line
    }
}' >terrain.asc
args=(--batch --terrain "$work/terrain.asc" --model swe --duration 30 --rain 40 --output-every 10)
check "the plain run" "$program" "${args[@]}" --output plain >/dev/null

# Open MPI unloads its components before a leak check could name them, so
# processes under mpirun are checked for every fault but leaks.
mpi_asan=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
cat >job.sh <<JOB
#!/bin/bash
#SBATCH --job-name=morvadan-shared
#SBATCH --ntasks=3
#SBATCH --output=$work/job.out
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export ASAN_OPTIONS=$mpi_asan
"$mpirun" --oversubscribe -np 3 "$program" ${args[*]} --threads 1 --output "$work/shared"
echo "status \$?" >"$work/job.status"
JOB
check "the job is submitted" sbatch job.sh
# The job's own last line says it has ended; the bound only ends a failure.
deadline=$((SECONDS + 600))
until [ -f job.status ] || [ "$SECONDS" -ge "$deadline" ]; do
    sleep 0.5
done
check "the job ended with status 0" grep -qx "status 0" job.status
for f in plain/*; do
    check "$(basename "$f") equals the plain run's" cmp -s "$f" "shared/$(basename "$f")"
done
[ "$failures" -eq 0 ] || cat job.out >&2
finish_checks shared_slurm_test
