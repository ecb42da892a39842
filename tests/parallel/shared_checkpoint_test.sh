#!/usr/bin/env bash
# Checkpoints of runs shared among MPI processes against those of the same
# run in one process: an odd-sized terrain with cells without data, rain,
# a point inflow, a free edge, a level edge and gauges, and a small one run
# until steady, both physical models. The checkpoint files are the plain
# run's byte for byte at 1 to 4 processes; a run killed just after its
# second checkpoint and resumed at another number of processes (or in one)
# ends with every file of the run that never stopped; a process killed
# while a checkpoint is written leaves the one before it, whole; a damaged
# checkpoint is refused by every process.
# Usage: shared_checkpoint_test.sh MORVADAN MPIRUN
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/checks.sh"
program=$(realpath "$1")
mpirun=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
source "$(dirname "${BASH_SOURCE[0]}")/shared_fixtures.sh"
terrain odd.asc 73 59
terrain thin.asc 23 9
terrain full.asc 31 27 whole
cat >odd.csv <<'CSV'
where,kind,time_s,value
west,level,0,11.5
west,level,60,12
south,free,,
1120 2100,discharge,0,3
1120 2100,discharge,100,5
CSV
cat >thin.csv <<'CSV'
where,kind,time_s,value
west,level,0,11
south,free,,
1030 2009,discharge,0,0.5
CSV
# Gauges in several bands, and lines across the cuts between them.
cat >odd-gauges.csv <<'CSV'
name,where
south,1020 2010
north,1100 2110
across,1060 2002 1060 2116
slant,1004 2004 1140 2110
CSV

# run N FOLDER ARGS...: the program in FOLDER, under mpirun with N
# processes, or alone for N = 0; its output folder is "out", so that runs
# in two folders have the same options.
run() {
    local n=$1 folder=$2
    shift 2
    mkdir -p "$folder"
    if [ "$n" -eq 0 ]; then
        (cd "$folder" && "$program" "$@" --output out)
    else
        (cd "$folder" && ASAN_OPTIONS=$mpi_asan "$mpirun" --oversubscribe -np "$n" "$program" "$@" --output out)
    fi
}
# The hook of the crash tests: SIGKILL of process R during the N-th
# checkpoint once K bytes are written (process 0) or sent (another), "N:K:R".
killed_at() { # killed_at HOOK N FOLDER ARGS...: a run killed by the hook
    local hook=$1 status=0
    shift
    MORVADAN_TEST_KILL_CHECKPOINT=$hook run "$@" >/dev/null 2>&1 || status=$?
    [ "$status" -ne 0 ]
}

for model in inertial swe; do
    args=(--batch --terrain ../odd.asc --model "$model" --duration 120 --rain 30 --output-every 40
          --boundaries ../odd.csv --gauges ../odd-gauges.csv --gauge-every 7 --checkpoint-every 30)
    check "$model: the plain run" run 0 "plain-$model" "${args[@]}" >/dev/null
    for n in 1 2 3 4; do
        check "$model at $n processes runs" run "$n" "$model-$n" "${args[@]}" --threads 2 >/dev/null
        check "$model at $n processes: the checkpoint is the plain run's" \
            cmp "plain-$model/out/checkpoint.mvck" "$model-$n/out/checkpoint.mvck"
        check "$model at $n processes: every file the plain run's" same_files "plain-$model/out" "$model-$n/out"
    done
    # The first checkpoint as the plain run left it, for the kills below.
    check "$model: a plain run stopped after its first checkpoint" \
        killed_at 1:1000000000000 0 "first-$model" "${args[@]}"

    # Killed just after the second checkpoint, resumed at another count.
    for pair in "0 3" "3 0" "2 4" "4 1"; do
        read -r before after <<<"$pair"
        cut="cut-$model-$before-$after"
        check "$model: killed after the second checkpoint at $before" \
            killed_at 2:1000000000000 "$before" "$cut" "${args[@]}"
        check "$model: resumed at $after after $before runs" \
            run "$after" "$cut" "${args[@]}" --resume out/checkpoint.mvck >/dev/null
        check "$model: resumed at $after after $before, every file the plain run's" \
            same_files "plain-$model/out" "$cut/out"
        check "$model: resumed at $after after $before, no file left beside them" \
            bash -c "[ -z \"\$(ls -A '$cut/out' | grep -v '^\\.lock' | grep '^\\.' || true)\" ]"
    done

    # One process killed while the second checkpoint is written: by process
    # 0 in the header, in the body, once synced before the rename; by
    # another process once part of its rows are sent.
    check "$model: a plain run stopped after its second checkpoint" \
        killed_at 2:1000000000000 0 "second-$model" "${args[@]}"
    size=$(stat -c %s "second-$model/out/checkpoint.mvck")
    for hook in 2:30:0 2:5000:0 "2:$size:0" 2:1:1 2:20000:1 2:20000:2; do
        cut="crash-$model-${hook//:/-}"
        check "$model: killed by $hook" killed_at "$hook" 3 "$cut" "${args[@]}"
        check "$model: killed by $hook, the first checkpoint is left whole" \
            cmp "first-$model/out/checkpoint.mvck" "$cut/out/checkpoint.mvck"
        check "$model: killed by $hook, no file under a final name but the run's" \
            bash -c "for f in \$(ls '$cut/out'); do [ -e 'plain-$model/out/'\$f ] || exit 1; done"
        check "$model: killed by $hook, resumed at 2" \
            run 2 "$cut" "${args[@]}" --resume out/checkpoint.mvck >/dev/null
        check "$model: killed by $hook and resumed, every file the plain run's" \
            same_files "plain-$model/out" "$cut/out"
    done

    # A run that stops once steady, its check's depths in the checkpoint.
    steady=(--batch --terrain ../thin.asc --model "$model" --duration 1200 --output-every 300
            --boundaries ../thin.csv --until-steady 0.0005 --checkpoint-every 100)
    check "$model until steady: the plain run" run 0 "steady-$model" "${steady[@]}" >/dev/null
    check "$model until steady at 3 processes runs" run 3 "steady-$model-3" "${steady[@]}" >/dev/null
    check "$model until steady at 3 processes: every file the plain run's" \
        same_files "steady-$model/out" "steady-$model-3/out"
    check "$model until steady: killed after the second checkpoint at 5" \
        killed_at 2:1000000000000 5 "steady-cut-$model" "${steady[@]}"
    check "$model until steady: resumed at 2" \
        run 2 "steady-cut-$model" "${steady[@]}" --resume out/checkpoint.mvck >/dev/null
    check "$model until steady: resumed, every file the plain run's" \
        same_files "steady-$model/out" "steady-cut-$model/out"
done

# A terrain without cells without data, which its bands read without a mask.
full=(--batch --terrain ../full.asc --model inertial --duration 60 --rain 30 --output-every 30
      --checkpoint-every 20)
check "no cell without data: the plain run" run 0 full-plain "${full[@]}" >/dev/null
check "no cell without data: at 3 processes" run 3 full-3 "${full[@]}" >/dev/null
check "no cell without data: the checkpoint is the plain run's" \
    cmp full-plain/out/checkpoint.mvck full-3/out/checkpoint.mvck
check "no cell without data: killed after the second checkpoint at 2" \
    killed_at 2:1000000000000 2 full-cut "${full[@]}"
check "no cell without data: resumed in one process" \
    run 0 full-cut "${full[@]}" --resume out/checkpoint.mvck >/dev/null
check "no cell without data: resumed, every file the plain run's" same_files full-plain/out full-cut/out

# ---- damaged checkpoints ---------------------------------------------------
args=(--batch --terrain ../odd.asc --model inertial --duration 120 --rain 30 --output-every 40
      --boundaries ../odd.csv --checkpoint-every 30)
check "a run to damage, killed after its second checkpoint" \
    killed_at 2:1000000000000 3 damaged "${args[@]}"
cp damaged/out/checkpoint.mvck whole.mvck
size=$(stat -c %s whole.mvck)
for damage in "flip:$((size / 2)):contenu corrompu" "flip:$((size - 1)):corrompu" \
              "flip:20:en-tête corrompu" "cut:$((size / 2)):tronqué" "cut:40:tronqué" \
              "text::n'est pas un état enregistré"; do
    IFS=: read -r how where message <<<"$damage"
    cp whole.mvck damaged/out/checkpoint.mvck
    case $how in
    flip)
        byte=$(od -An -tu1 -j "$where" -N1 damaged/out/checkpoint.mvck | tr -d ' ')
        printf "$(printf '\\%03o' $((byte ^ 16)))" |
            dd of=damaged/out/checkpoint.mvck bs=1 seek="$where" conv=notrunc status=none
        ;;
    cut) truncate -s "$where" damaged/out/checkpoint.mvck ;;
    text) echo "time_s,depth" >damaged/out/checkpoint.mvck ;;
    esac
    status=0
    run 3 damaged "${args[@]}" --resume out/checkpoint.mvck >/dev/null 2>err.txt || status=$?
    check "$how at $where: refused" [ "$status" -ne 0 ]
    check "$how at $where: said once, naming the checkpoint" \
        bash -c "[ \$(grep -c 'checkpoint.mvck' err.txt) -eq 1 ] && grep -q \"$message\" err.txt"
done
# The same file undamaged goes on, after all those refusals.
status=0
cp whole.mvck damaged/out/checkpoint.mvck
run 2 damaged "${args[@]}" --resume out/checkpoint.mvck >/dev/null 2>err.txt || status=$?
check "the whole checkpoint resumes at 2" [ "$status" -eq 0 ]

finish_checks shared_checkpoint_test
