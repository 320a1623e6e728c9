# Installs the Debian packages the project needs, when any is missing.
# Sourced by scripts/run, scripts/test and scripts/fuzz.

NORVA_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-declarative-dev qt6-multimedia-dev qt6-svg-dev qt6-5compat-dev libgl-dev
    libhidapi-dev libusb-1.0-0-dev libmsgpack-dev libmsgpack-cxx-dev zlib1g-dev
    libarchive-dev libbenchmark-dev dfu-util
    qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick qml6-module-qtquick-window
    qml6-module-qtquick-layouts qml6-module-qtquick-templates qml6-module-qtquick-controls
    qml6-module-qt5compat-graphicaleffects qml6-module-qttest xvfb xauth
    qml6-module-qtqml-models qml6-module-qtmultimedia qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
)

# What only the tests need: a private D-Bus daemon for the fake logind.
NORVA_TEST_PACKAGES=(
    dbus-daemon
)

# What only the fuzz targets need: clang with libFuzzer and the sanitizer run times, and llvm's symbolizer
# for the reports.
NORVA_FUZZ_PACKAGES=(
    clang-14 libclang-rt-14-dev llvm-14
)

# norva_install_dependencies [--tests] [--fuzz]
norva_install_dependencies() {
    local wanted=("${NORVA_PACKAGES[@]}")
    local option
    for option in "$@"; do
        case "$option" in
            --tests) wanted+=("${NORVA_TEST_PACKAGES[@]}") ;;
            --fuzz) wanted+=("${NORVA_FUZZ_PACKAGES[@]}") ;;
        esac
    done
    local missing=()
    local package
    for package in "${wanted[@]}"; do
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
