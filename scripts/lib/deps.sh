# Installs the Debian packages the project needs, when any is missing.
# Sourced by scripts/run, scripts/test and scripts/fuzz.

NORVA_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-declarative-dev qt6-multimedia-dev qt6-svg-dev qt6-5compat-dev libgl-dev
    libhidapi-dev libusb-1.0-0-dev libmsgpack-dev libmsgpack-cxx-dev zlib1g-dev
    libarchive-dev libbenchmark-dev dfu-util
)

# The fuzz targets: clang with libFuzzer and the sanitizer run times, and llvm's symbolizer for the reports.
NORVA_FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev llvm-14)

# Installs those of the given packages that are missing.
norva_install_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
}

norva_install_dependencies() {
    norva_install_packages "${NORVA_PACKAGES[@]}"
}
