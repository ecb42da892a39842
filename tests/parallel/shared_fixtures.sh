# What the tests of runs shared among MPI processes have in common, sourced
# by them after checks.sh, with $program and $mpirun set: Open MPI's
# settings for this machine, the terrain they share, the program under
# mpirun and the comparison of two result folders.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# No network interfaces are needed for processes on one machine.
export OMPI_MCA_btl=self,vader OMPI_MCA_btl_vader_single_copy_mechanism=none

# terrain FILE WIDTH HEIGHT [whole]: an ESRI grid sloping to the south with
# ripples, a hole without data and a corner without data (none if whole).
terrain() {
    awk -v w="$2" -v h="$3" -v whole="${4:-}" 'BEGIN {
        printf "ncols %d\nnrows %d\nxllcorner 1000\nyllcorner 2000\ncellsize 2\nNODATA_value -9999\n", w, h
        for (r = 0; r < h; r++) {
            line = ""
            for (c = 0; c < w; c++) {
                hole = (c - w / 4) ^ 2 + (r - h / 4) ^ 2 < w / 2 || (r > h - h / 12 - 1 && c < w / 12)
                hole = hole && whole == ""
                z = 10 + 0.01 * (h - r) + 0.02 * (c > w / 2 ? c - w / 2 : w / 2 - c) \
                    + 0.5 * sin(c / 9.0) * cos(r / 13.0)
                line = line (c ? " " : "") (hole ? "-9999" : sprintf("%.3f", z))
            }
            print line
        }
    }' >"$1"
}
# Open MPI unloads its components before a leak check could name them, so
# processes under mpirun are checked for every fault but leaks (the plain
# runs keep that check).
mpi_asan=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
shared() { # shared N ARGS...: the program under mpirun with N processes
    local n=$1
    shift
    ASAN_OPTIONS=$mpi_asan "$mpirun" --oversubscribe -np "$n" "$program" "$@"
}
same_files() { # same_files REFERENCE OTHER: every file of REFERENCE equal in OTHER
    local f ok=0
    [ -n "$(ls "$1")" ] || return 1
    for f in "$1"/*; do
        cmp -s "$f" "$2/$(basename "$f")" || { echo "differs: $2/$(basename "$f")" >&2; ok=1; }
    done
    [ "$(ls "$1" | wc -l)" = "$(ls "$2" | wc -l)" ] || ok=1
    return $ok
}
