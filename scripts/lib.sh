# Shared by the scripts in this folder: install what is missing, configure and
# build. Source it; it changes nothing by itself.

MORVADAN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

MORVADAN_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev libqt6opengl6-dev libgl-dev libgl1-mesa-dri libglx-mesa0
    xvfb xauth fonts-dejavu-core
    libbenchmark-dev
    libgdal-dev gdal-bin qt6-charts-dev qt6-translations-l10n
    stress-ng parallel appstream desktop-file-utils
    dpkg-dev file
    openmpi-bin libopenmpi-dev slurm-wlm munge
    qgis python3-qgis python3-gdal libnetcdf-dev chromium python3-xarray python3-netcdf4
)

# Installs the Debian packages given (or the project's list) that are missing.
ensure_packages() {
    local wanted=("$@") missing=() p
    [ ${#wanted[@]} -gt 0 ] || wanted=("${MORVADAN_PACKAGES[@]}")
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' \
            || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# configure_and_build DIR [cmake options...]: configures DIR once, then builds
# it incrementally.
configure_and_build() {
    local dir=$1
    shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$MORVADAN_ROOT" -B "$dir" -G Ninja "$@"
    fi
    cmake --build "$dir"
}

# Runs a command under a virtual X server with Mesa's software OpenGL.
with_display() {
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
}
