#!/usr/bin/env bash
#SBATCH --job-name=morvadan-sweep
#SBATCH --cpus-per-task=1
#SBATCH --ntasks=1
# Runs a sweep table (as for scripts/sweep) as a Slurm job array, one row per
# array task, then a dependent job that writes OUTDIR/summary.csv.
#
# Usage: scripts/slurm-sweep.sh [OPTIONS] TABLE OUTDIR [BATCH OPTIONS...]
#   TABLE, OUTDIR, BATCH OPTIONS   as for scripts/sweep (scripts/sweep --help)
#   --program PATH     morvadan on the compute nodes (default: morvadan from
#                      PATH there, else build/app/morvadan of this checkout)
#   --overwrite        allow a non-empty OUTDIR and replace its results
#   --max-running M    at most M tasks at once (--array=1-N%M)
#   --sbatch OPTION    one more sbatch option for both jobs, e.g.
#                      --sbatch --partition=cpu --sbatch --time=10:00; repeatable
#   --wait             return when the summary job has finished, with its status
#
# The array is --array=1-N, N the number of rows of TABLE, given on the sbatch
# command line. Each task runs `scripts/sweep --row $SLURM_ARRAY_TASK_ID` with
# OMP_NUM_THREADS set to the task's CPUs (--sbatch --cpus-per-task=K for more).
# The nodes need this checkout, the program, TABLE, the terrain and OUTDIR at
# the same paths (a shared file system). Slurm's own output goes to
# OUTDIR/slurm/. The job ids are printed; the summary appears as
# OUTDIR/summary.csv once every task has ended.
set -euo pipefail

# Inside the jobs: Slurm runs a copy of this file, so the first arguments say
# where scripts/sweep is.
case ${1:-} in
    --task)
        [[ ${SLURM_ARRAY_TASK_ID:-} =~ ^[1-9][0-9]*$ ]] \
            || { echo "slurm-sweep: no array task id" >&2; exit 2; }
        sweep=$2
        shift 2
        exec "$sweep" --row "$SLURM_ARRAY_TASK_ID" "$@"
        ;;
    --collect)
        sweep=$2
        shift 2
        exec "$sweep" --collect "$@"
        ;;
esac

fail_usage() {
    echo "slurm-sweep: $*" >&2
    exit 2
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
self=$here/$(basename "${BASH_SOURCE[0]}")
sweep=$here/sweep
sweep_options=()
sbatch_options=()
array_limit=
wait=0
while [ $# -gt 0 ]; do
    case $1 in
        -h | --help) sed -n '5,24s/^# \{0,1\}//p' "$self"; exit 0 ;;
        --program)
            [ $# -ge 2 ] || fail_usage "--program needs a value"
            program=$2
            [[ $program != */* || $program == /* ]] || program=$(pwd -P)/$program
            sweep_options+=(--program "$program")
            shift 2 ;;
        --overwrite) sweep_options+=(--overwrite); shift ;;
        --max-running)
            [ $# -ge 2 ] || fail_usage "--max-running needs a value"
            [[ $2 =~ ^[1-9][0-9]{0,5}$ ]] || fail_usage "--max-running needs a whole number from 1"
            array_limit=$2
            shift 2 ;;
        --sbatch)
            [ $# -ge 2 ] || fail_usage "--sbatch needs a value"
            [[ $2 == -* ]] || fail_usage "--sbatch takes one sbatch option (--name=value), not '$2'"
            sbatch_options+=("$2")
            shift 2 ;;
        --wait) wait=1; shift ;;
        --) shift; break ;;
        -*) fail_usage "unknown option $1 (scripts/slurm-sweep.sh --help)" ;;
        *) break ;;
    esac
done
[ $# -ge 2 ] || fail_usage "TABLE and OUTDIR are needed (scripts/slurm-sweep.sh --help)"
table=$1
outdir=$2
shift 2
[[ $outdir != *[%\\]* ]] || fail_usage "OUTDIR may not hold % or \\ (Slurm reads them in file names)"
command -v sbatch >/dev/null 2>&1 || { echo "slurm-sweep: sbatch is missing" >&2; exit 1; }

# Checks the table and the options, makes OUTDIR ready and counts the rows.
rows=$("$sweep" --prepare "${sweep_options[@]}" "$table" "$outdir" "$@")
[[ $rows =~ ^[1-9][0-9]*$ ]] || { echo "slurm-sweep: bad row count '$rows'" >&2; exit 1; }
outdir=$(cd "$outdir" && pwd -P)
table=$(cd "$(dirname "$table")" && pwd -P)/$(basename "$table")
mkdir -p "$outdir/slurm"

array=1-$rows
[ -z "$array_limit" ] || array+=%$array_limit

job_id() { # the id in sbatch --parsable's answer (id or id;cluster)
    local id=${1%%;*}
    [[ $id =~ ^[0-9]+$ ]] || { echo "slurm-sweep: sbatch answered '$1'" >&2; return 1; }
    echo "$id"
}

answer=$(sbatch --parsable --array="$array" --job-name=morvadan-sweep \
    --output="$outdir/slurm/row-%4a.out" "${sbatch_options[@]}" \
    "$self" --task "$sweep" "${sweep_options[@]}" "$table" "$outdir" "$@")
array_job=$(job_id "$answer")
echo "slurm-sweep: array job $array_job, $rows tasks ($array)"

collect=(sbatch --parsable --dependency="afterany:$array_job" --kill-on-invalid-dep=yes
    --job-name=morvadan-sweep-summary --output="$outdir/slurm/summary.out" "${sbatch_options[@]}")
[ "$wait" -eq 0 ] || collect+=(--wait)
status=0
answer=$("${collect[@]}" "$self" --collect "$sweep" "$table" "$outdir") || status=$?
if [ "$wait" -eq 0 ] || [ -n "$answer" ]; then
    summary_job=$(job_id "$answer")
    echo "slurm-sweep: summary job $summary_job writes $outdir/summary.csv"
fi
exit "$status"
