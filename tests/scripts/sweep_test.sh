#!/usr/bin/env bash
# End-to-end test of scripts/sweep on a tiny terrain: folders, summary rows,
# exit statuses, and tables or options that must be refused before any run.
# Usage: sweep_test.sh MORVADAN SWEEP
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/checks.sh"
program=$(realpath "$1")
sweep=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A fresh home: parallel must not ask for its citation notice there.
export HOME=$work/home
mkdir -p "$HOME"
cd "$work"

field() { # field LINE INDEX (0-based)
    local f=()
    IFS=, read -r -a f <<<"$1,"
    printf '%s' "${f[$2]}"
}
is_number() {
    [[ $1 =~ ^-?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][-+]?[0-9]+)?$ ]]
}
run_sweep() { # run_sweep ARGS...: sets status, keeps stdout and stderr
    status=0
    "$sweep" --program "$program" "$@" >"$work/out.txt" 2>"$work/err.txt" </dev/null || status=$?
}
header="row,name,rain,rate,iterations,seed,start_level,exit_status,iterations_done,seconds,cells_per_second,stored,balance_error,folder"

# ---- three rows, run in parallel ----------------------------------------
cat >table.csv <<'CSV'
name,rain,rate,iterations
wet,50,25,40
dry,-20,10,30
flat-out,0,100,20
CSV
common=(--test sine --seed 1 --size 21 --format asc)
run_sweep table.csv out "${common[@]}"
check "sweep exits 0 (got $status; $(cat err.txt))" [ "$status" -eq 0 ]
check "no citation notice" bash -c '! grep -qiE "cite|citation" "$1"' _ err.txt
check "summary written" [ -f out/summary.csv ]
mapfile -t lines <out/summary.csv
check "summary header" [ "${lines[0]}" = "$header" ]
check "one summary row per scenario (${#lines[@]} lines)" [ "${#lines[@]}" -eq 4 ]
expected=("1,wet,50,25,40" "2,dry,-20,10,30" "3,flat-out,0,100,20")
for i in 1 2 3; do
    line=${lines[$i]:-}
    folder=out/row-000$i
    check "row $i parameters: $line" [ "${line#"${expected[$((i - 1))]}",,,}" != "$line" ]
    check "row $i exit status" [ "$(field "$line" 7)" = 0 ]
    check "row $i iterations done" [ "$(field "$line" 8)" = "$(field "$line" 4)" ]
    check "row $i seconds" is_number "$(field "$line" 9)"
    check "row $i cells per second" is_number "$(field "$line" 10)"
    check "row $i folder" [ "$(field "$line" 13)" = "row-000$i" ]
    for f in altitude.asc depth.asc max-depth.asc surface.asc budget.csv; do
        check "row $i wrote $f" [ -s "$folder/$f" ]
    done
    last=$(tail -n 1 "$folder/budget.csv")
    check "row $i budget reaches the last iteration" [ "$(field "$last" 0)" = "$(field "$line" 4)" ]
    check "row $i stored volume from budget.csv" [ "$(field "$line" 11)" = "$(field "$last" 4)" ]
    check "row $i balance error from budget.csv" [ "$(field "$line" 12)" = "$(field "$last" 5)" ]
done
check "rain stays on the terrain" awk -v v="$(field "${lines[1]}" 11)" 'BEGIN { exit !(v > 0) }'
check "evaporation on a dry terrain stores nothing" [ "$(field "${lines[2]}" 11)" = 0 ]

# Each row is exactly the run that its parameters ask for.
"$program" --batch "${common[@]}" --iterations 40 --rain 50 --rate 25 --output direct >/dev/null
check "row 1 equals a direct run" cmp -s direct/budget.csv out/row-0001/budget.csv
check "row 1 depths equal a direct run" cmp -s direct/depth.asc out/row-0001/depth.asc

# A second sweep into the same folder needs --overwrite.
cp out/summary.csv summary.before
run_sweep table.csv out "${common[@]}"
check "a used folder is refused (got $status)" [ "$status" -eq 1 ]
check "the refused sweep left the summary" cmp -s summary.before out/summary.csv
run_sweep --overwrite --jobs 2 table.csv out "${common[@]}"
check "--overwrite reruns (got $status; $(cat err.txt))" [ "$status" -eq 0 ]
check "the rerun gives the same results" cmp -s direct/budget.csv out/row-0001/budget.csv

# ---- over ssh: parallel's remote path, with an ssh that runs here ----------
# The stand-in drops ssh's options and the host, and runs the command line
# that parallel quoted for the remote shell, as sshd would.
cat >"$work/ssh" <<'SSH'
#!/bin/bash
while [ $# -gt 0 ]; do
    case $1 in
        -[bcDEeFIiJLlmOoPpQRSWw]) shift 2 ;;
        -*) shift ;;
        *) break ;;
    esac
done
shift
[ "${1:-}" != -- ] || shift
# sshd gives the session the login's shell; parallel's remote side needs it.
if [ -n "${NO_LOGIN_SHELL:-}" ]; then unset SHELL; else export SHELL=/bin/bash; fi
exec bash -c "$*"
SSH
chmod +x "$work/ssh"
# Without a login shell parallel's remote side runs nothing and says 0.
status=0
NO_LOGIN_SHELL=1 PARALLEL_SSH=$work/ssh "$sweep" --program "$program" --sshlogin 1/elsewhere \
    table.csv noshell "${common[@]}" >out.txt 2>err.txt </dev/null || status=$?
check "rows that ran nothing fail the sweep (got $status)" [ "$status" -eq 1 ]
check "rows that ran nothing are named" grep -q "row 1 exited 0 without its results" err.txt
status=0
PARALLEL_SSH=$work/ssh "$sweep" --program "$program" --sshlogin 2/elsewhere --sshlogin 1/another \
    table.csv remote "${common[@]}" >out.txt 2>err.txt </dev/null || status=$?
check "sweep over ssh exits 0 (got $status; $(cat err.txt))" [ "$status" -eq 0 ]
check "every row ran through a remote login" \
    [ "$(cut -f2 remote/joblog.tsv | grep -cxE 'elsewhere|another')" -eq 3 ]
for i in 1 2 3; do
    check "remote row $i equals the local one" \
        cmp -s "out/row-000$i/budget.csv" "remote/row-000$i/budget.csv"
done
check "remote summary rows" [ "$(cut -d, -f1-9,12- remote/summary.csv)" = "$(cut -d, -f1-9,12- out/summary.csv)" ]

# ---- the optional seed and start_level columns ---------------------------
cat >seeds.csv <<'CSV'
seed,start_level,rain,rate,iterations
7,0.5,0,25,10
8,-1,10,50,10
CSV
run_sweep seeds.csv seeded --test random --size 21
check "seeded sweep exits 0 (got $status; $(cat err.txt))" [ "$status" -eq 0 ]
mapfile -t lines <seeded/summary.csv
check "seeded rows" [ "${#lines[@]}" -eq 3 ]
check "seed and level in the summary: ${lines[1]:-}" [ "${lines[1]%%,0,10,*}" = "1,,0,25,10,7,0.5" ]
"$program" --batch --test random --size 21 --seed 7 --start-level 0.5 --iterations 10 --rate 25 \
    --output direct-seed >/dev/null
check "seeded row equals a direct run" cmp -s direct-seed/budget.csv seeded/row-0001/budget.csv
check "the seeds give different terrains" bash -c '! cmp -s "$1" "$2"' _ \
    seeded/row-0001/altitude.tif seeded/row-0002/altitude.tif

# A table saved on Windows (byte order mark, CRLF, blank last line) reads the same.
printf '\xEF\xBB\xBFseed,start_level,rain,rate,iterations\r\n7,0.5,0,25,10\r\n8,-1,10,50,10\r\n\r\n' >dos.csv
run_sweep dos.csv dos --test random --size 21
check "a Windows table runs (got $status; $(cat err.txt))" [ "$status" -eq 0 ]
check "a Windows table gives the same summary" \
    [ "$(cut -d, -f1-9,12- dos/summary.csv)" = "$(cut -d, -f1-9,12- seeded/summary.csv)" ]

# ---- runs that fail ------------------------------------------------------
run_sweep table.csv failing "${common[@]}" --start-depth "$work/missing.asc"
check "failed runs make the sweep exit 1 (got $status)" [ "$status" -eq 1 ]
mapfile -t lines <failing/summary.csv
check "failed runs are still summarised" [ "${#lines[@]}" -eq 4 ]
for i in 1 2 3; do
    check "failed row $i has status 1: ${lines[$i]:-}" [ "$(field "${lines[$i]:-}" 7)" = 1 ]
    check "failed row $i did no iterations" [ -z "$(field "${lines[$i]:-}" 8)" ]
done

# ---- refused before any run: bad tables and options (exit 2) -------------
marker=$work/marker
bad_tables=(
    $'rain,rate\n1,2'
    $'rain,rate,iterations,colour\n1,2,3,red'
    $'rain,rate,iterations,rain\n1,2,3,4'
    $'rain,rate,iterations'
    $'rain,rate,iterations\n1,2'
    $'rain,rate,iterations\n1,2,3,4'
    $'rain,rate,iterations\n1.5,2,3'
    $'rain,rate,iterations\n201,2,3'
    $'rain,rate,iterations\n1,101,3'
    $'rain,rate,iterations\n1,2,-3'
    $'rain,rate,iterations\n1,2, 3'
    $'rain,rate,iterations\n1,2,0x10'
    $'rain,rate,iterations\n"1",2,3'
    $'rain,rate,iterations\n1,2,$(touch '"$marker"')'
    $'rain,rate,iterations\n1,2,3;touch '"$marker"
    $'name,rain,rate,iterations\na;touch '"$marker"',1,2,3'
    $'name,rain,rate,iterations\n`touch '"$marker"'`,1,2,3'
    $'seed,rain,rate,iterations\n-1,1,2,3'
    $'start_level,rain,rate,iterations\n1e3,1,2,3'
)
n=0
for text in "${bad_tables[@]}"; do
    n=$((n + 1))
    printf '%s\n' "$text" >bad.csv
    run_sweep bad.csv "bad-$n" "${common[@]}"
    check "bad table $n refused with 2 (got $status): $text" [ "$status" -eq 2 ]
    check "bad table $n ran nothing" [ ! -e "bad-$n" ]
done
check "no command from a table ran" [ ! -e "$marker" ]
bad_options=(
    "--rain 5" "--rate=5" "--iterations 3" "--output elsewhere" "--batch" "--help" "--overwrite"
)
for options in "${bad_options[@]}"; do
    read -r -a words <<<"$options"
    run_sweep table.csv bad-options "${common[@]}" "${words[@]}"
    check "option $options refused with 2 (got $status)" [ "$status" -eq 2 ]
    check "option $options ran nothing" [ ! -e bad-options ]
done
run_sweep seeds.csv bad-seed --test random --size 21 --seed 3
check "--seed with a seed column refused (got $status)" [ "$status" -eq 2 ]
run_sweep --jobs 0 table.csv bad-jobs "${common[@]}"
check "--jobs 0 refused (got $status)" [ "$status" -eq 2 ]

# Text that a shell would run, in a common option, stays data.
run_sweep table.csv hostile --terrain "$work/\$(touch $marker);\`touch $marker\` {=system(\"touch $marker\")=} {1}'"
check "a hostile terrain name fails as a missing file (got $status)" [ "$status" -eq 1 ]
check "no command from an option ran" [ ! -e "$marker" ]

finish_checks sweep
