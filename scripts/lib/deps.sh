# Installs the Debian packages the project needs, when any is missing.
# Sourced by scripts/run, scripts/test and scripts/fuzz.

NORVA_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-declarative-dev qt6-declarative-dev-tools qt6-multimedia-dev qt6-svg-dev qt6-5compat-dev libgl-dev
    libhidapi-dev libusb-1.0-0-dev libmsgpack-dev libmsgpack-cxx-dev zlib1g-dev
    libarchive-dev libbenchmark-dev dfu-util
    qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick qml6-module-qtquick-window
    qml6-module-qtquick-layouts qml6-module-qtquick-templates qml6-module-qtquick-controls
    qml6-module-qt5compat-graphicaleffects qml6-module-qttest xvfb xauth
    qml6-module-qtqml-models qml6-module-qtmultimedia qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
)

# What only the tests need: a private D-Bus daemon for the fake logind, Python for the layering check
# (scripts/check-layering), the desktops' checker of menu entries (desktop-file-validate), groff, which renders the
# manual page, lld, which links the test builds, and xdotool, which clicks and types into the program's window
# through the X server of a test.
NORVA_TEST_PACKAGES=(
    dbus-daemon python3 desktop-file-utils groff-base lld xdotool
)

# What the sanitized builds need (the tests' and the fuzz targets'): clang with libFuzzer and the sanitizer run times,
# llvm's symbolizer for the reports, and lld, which links them.
NORVA_CLANG_PACKAGES=(
    clang-14 libclang-rt-14-dev llvm-14 lld
)

# What only the real-kernel lane needs: QEMU, the initramfs's busybox, cpio and kmod to make it, the usbredir protocol
# library for the device server, udev for the guest (which runs this machine's own programs), gst-launch-1.0, the
# program whose use of the processor the lane sets beside the program's, and gdb for the stacks of a check that crashes.
NORVA_KERNEL_PACKAGES=(
    qemu-system-x86 busybox-static cpio kmod libusbredirparser-dev udev dfu-util gstreamer1.0-tools gdb
)

# How root's commands can run here: "root" (this is root), "sudo", or "" (neither); decided once by
# norva_can_be_root, with the reason in NORVA_NO_ROOT_REASON when neither.
NORVA_ROOT_WAY="${NORVA_ROOT_WAY:-}"
NORVA_NO_ROOT_REASON=""

# norva_can_be_root: whether norva_as_root can run anything. sudo is asked without a password first (a rule without
# one, or credentials still cached); it asks for the password only when standard input is a terminal, so a run
# without one (a pipe, cron, an IDE) never waits on a prompt nobody sees.
norva_can_be_root() {
    if [ -z "$NORVA_ROOT_WAY" ]; then
        if [ "$(id -u)" -eq 0 ]; then
            NORVA_ROOT_WAY="root"
        elif ! command -v sudo >/dev/null 2>&1; then
            NORVA_ROOT_WAY="none"
            NORVA_NO_ROOT_REASON="there is no sudo here"
        elif sudo -n true 2>/dev/null; then
            NORVA_ROOT_WAY="sudo"
        elif [ -t 0 ] && sudo -v; then
            NORVA_ROOT_WAY="sudo"
        else
            NORVA_ROOT_WAY="none"
            if [ -t 0 ]; then
                NORVA_NO_ROOT_REASON="sudo did not let $(id -un) run commands as root"
            else
                NORVA_NO_ROOT_REASON="sudo needs a password, and there is no terminal to type it in"
            fi
        fi
    fi
    [ "$NORVA_ROOT_WAY" != "none" ]
}

# norva_as_root COMMAND...: runs the command as root, directly or through sudo; fails (127) without either.
norva_as_root() {
    norva_can_be_root || return 127
    if [ "$NORVA_ROOT_WAY" = "root" ]; then
        "$@"
    elif [ -t 0 ]; then
        sudo "$@"
    else
        sudo -n "$@"
    fi
}

# norva_install_dependencies [--tests] [--clang] [--kernel]
# Installs the missing packages as root, directly or through sudo. Without either it prints the commands that root
# must run and fails.
norva_install_dependencies() {
    local wanted=("${NORVA_PACKAGES[@]}")
    local option
    for option in "$@"; do
        case "$option" in
            --tests) wanted+=("${NORVA_TEST_PACKAGES[@]}") ;;
            --clang) wanted+=("${NORVA_CLANG_PACKAGES[@]}") ;;
            --kernel) wanted+=("${NORVA_KERNEL_PACKAGES[@]}") ;;
        esac
    done
    # One question to the package database for all of them: one each took seconds.
    local installed missing=() package
    installed=" $(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null \
        | awk '$2 == "install" && $3 == "ok" && $4 == "installed" { printf "%s ", $1 }')" || true
    for package in "${wanted[@]}"; do
        if [[ "$installed" != *" $package "* ]]; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    if ! norva_can_be_root; then
        echo "Missing packages: ${missing[*]}" >&2
        echo "This needs root, and $NORVA_NO_ROOT_REASON. As root (for example after \"su -\"), run:" >&2
        echo "    apt-get update" >&2
        echo "    apt-get install -y ${missing[*]}" >&2
        echo "then run $0 again." >&2
        return 1
    fi
    echo "Installing: ${missing[*]}"
    norva_as_root apt-get update -q
    norva_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}
