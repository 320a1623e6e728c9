#!/usr/bin/env bash
# scripts/run and the package installation it shares with scripts/test and scripts/fuzz (scripts/lib/deps.sh), in a
# copy of the scripts over fake system commands that record who ran what: a user without sudo, a user with sudo, and
# root (through sudo) in a user's checkout; a second start with nothing changed, changed configure options and a
# configure that failed. No udev here: the rule is not the question.
#   tst_scripts.sh <source folder>
set -euo pipefail

source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The real tools the scripts need besides the fakes.
tools="$work/tools"
mkdir -p "$tools"
for tool in awk bash cat chmod cmp dirname env grep mkdir nproc rm tee true; do
    ln -s "$(type -P "$tool")" "$tools/$tool"
done

# The fakes. Each records "<user> <command> <arguments>" in $CALLS; FAKE_UID and FAKE_USER say who runs it.
fakes="$work/fakes"
mkdir -p "$fakes"
fake() {
    printf '#!%s\n%s\n' "$(command -v bash)" "$2" >"$fakes/$1"
    chmod +x "$fakes/$1"
}
record='echo "$FAKE_USER ${0##*/} $*" >>"$CALLS"'
fake id 'case "$1" in -u) echo "$FAKE_UID" ;; -un) echo "$FAKE_USER" ;; esac'
fake stat 'echo "$FAKE_OWNER"'
# dpkg-query -W -f=FORMAT PACKAGE...: "<package> install ok installed" for each one not in FAKE_MISSING.
fake dpkg-query 'echo "$FAKE_USER dpkg-query $1 with $(($# - 2)) packages" >>"$CALLS"
shift 2
status=0
for package in "$@"; do
    if [[ " $FAKE_MISSING " == *" $package "* ]]; then
        echo "dpkg-query: no packages found matching $package" >&2
        status=1
    else
        echo "$package install ok installed"
    fi
done
exit $status'
fake apt-get "$record"
fake chown "$record"
# sudo: -n fails as sudo does when it needs a password (FAKE_SUDO=password); -v only asks for one.
fake sudo 'if [ "$1" = -n ]; then
    shift
    if [ "${FAKE_SUDO:-}" = password ]; then echo "sudo: a password is required" >&2; exit 1; fi
fi
[ "$1" != -v ] || exit 0
FAKE_UID=0 FAKE_USER=root exec "$@"'
fake runuser '[ "$1" = -u ] && [ "$3" = -- ] || exit 2; user="$2"; shift 3; FAKE_UID=1000 FAKE_USER="$user" exec "$@"'
# find: root's files in build/ when FAKE_ROOT_FILES is set.
fake find "$record"'
if [ -n "${FAKE_ROOT_FILES:-}" ] && [ "${*: -2}" = "-print -quit" ]; then echo build/release/CMakeCache.txt; fi'
# cmake: a configure writes the build's cache and build file and ends with FAKE_CONFIGURE_STATUS; a build writes a
# program that records its start, says FAKE_PROGRAM_SAYS on its standard error and ends with FAKE_PROGRAM_STATUS.
fake cmake "$record"'
if [ "$1" = -S ]; then
    mkdir -p build/release
    : >build/release/CMakeCache.txt
    : >build/release/build.ninja
    exit ${FAKE_CONFIGURE_STATUS:-0}
fi
if [ "$1" = --build ]; then
    mkdir -p build/release/client
    printf "#!%s\n%s\n%s\n" "$(command -v bash)" "echo \"\$FAKE_USER program \$*\" >>\"\$CALLS\"" \
        "[ -z \"\${FAKE_PROGRAM_SAYS:-}\" ] || echo \"\$FAKE_PROGRAM_SAYS\" >&2; exit \${FAKE_PROGRAM_STATUS:-0}" \
        >build/release/client/norva-camera-controller
    chmod +x build/release/client/norva-camera-controller
fi'

failures=0
fail() {
    echo "FAIL: $case_name: $*"
    failures=$((failures + 1))
}

# run_case NAME WITH_SUDO EXPECTED_STATUS [VARIABLE=VALUE...]: runs scripts/run --list-devices in a fresh copy of the
# scripts with the variables given; its status, output and calls are then in $status, $output and $calls.
run_case() {
    case_name="$1"
    local with_sudo="$2"
    shift 2
    local checkout="$work/$case_name"
    mkdir -p "$checkout/scripts/lib" "$checkout/packaging/linux" "$checkout/build"
    cp "$source_dir/scripts/run" "$checkout/scripts/"
    cp "$source_dir/scripts/lib/deps.sh" "$source_dir/scripts/lib/build.sh" "$checkout/scripts/lib/"
    cp "$source_dir/packaging/linux/70-norva-camera-controller.rules" "$checkout/packaging/linux/"
    local path="$work/$case_name.bin"
    mkdir -p "$path"
    for tool in "$fakes"/* "$tools"/*; do
        if [ "$(basename "$tool")" != sudo ] || [ "$with_sudo" = yes ]; then
            ln -s "$tool" "$path/$(basename "$tool")"
        fi
    done
    run_again "$@"
}

# run_again EXPECTED_STATUS [VARIABLE=VALUE...]: runs scripts/run --list-devices again in the copy of the last
# run_case, with what its build left.
run_again() {
    local expected="$1"
    shift
    local calls_file="$work/$case_name.calls"
    : >"$calls_file"
    status=0
    output="$(cd "$work/$case_name" && env -i PATH="$work/$case_name.bin" CALLS="$calls_file" FAKE_UID=1000 \
        FAKE_USER=alice FAKE_OWNER=alice FAKE_MISSING="" "$@" "$(command -v bash)" scripts/run --list-devices 2>&1)" \
        || status=$?
    calls="$(cat "$calls_file")"
    [ "$status" = "$expected" ] || fail "status $status, not $expected; output: $output"
}

contains() { # contains TEXT LINE...: every LINE is a whole line of TEXT
    local text="$1" line
    shift
    for line in "$@"; do
        grep -qxF -- "$line" <<<"$text" || fail "no line \"$line\" in: $text"
    done
}

lacks() { # lacks TEXT PATTERN: no line of TEXT matches the extended regular expression
    if grep -qE -- "$2" <<<"$1"; then fail "\"$2\" in: $1"; fi
}

# Without sudo, the missing packages end the run with what root must run.
run_case no-sudo no 1 FAKE_MISSING="libhidapi-dev xvfb"
contains "$output" "    apt-get update" "    apt-get install -y libhidapi-dev xvfb"
lacks "$output" "command not found"
lacks "$calls" "apt-get|cmake"

# With sudo: packages as root, the configuration, the program's build and its start as the user; one question to the
# package database for all packages.
configure="cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVA_BUILD_TESTS=ON -DNORVA_BUILD_BENCH=ON"
run_case with-sudo yes 0 FAKE_MISSING="libhidapi-dev xvfb" NORVA_JOBS=3
contains "$calls" "root apt-get update -q" "root apt-get install -y -q libhidapi-dev xvfb" "alice $configure" \
    "alice cmake --build build/release -j 3 --target norva-camera-controller" \
    "alice program --list-devices"
[ "$(grep -c " dpkg-query " <<<"$calls")" = 1 ] || fail "not one question to the package database: $calls"
lacks "$calls" "^root cmake|benchmarks|--target help"
lacks "$output" "Giving the files"

# Started again with nothing changed: no configuration, the program's build (which has nothing to do), the start.
run_again 0 NORVA_JOBS=3
contains "$calls" "alice cmake --build build/release -j 3 --target norva-camera-controller" \
    "alice program --list-devices"
lacks "$calls" "cmake -S|apt-get"

# A build configured with other options is configured again.
echo "-DCMAKE_BUILD_TYPE=Debug" >"$work/with-sudo/build/release/.norva-configure-args"
run_again 0 NORVA_JOBS=3
contains "$calls" "alice $configure" "alice program --list-devices"

# A configuration that failed is tried again at the next start, although it left its files behind; nothing is built.
run_case configure-fails yes 1 FAKE_CONFIGURE_STATUS=1
contains "$calls" "alice $configure"
lacks "$calls" "--build|program"
run_again 0
contains "$calls" "alice $configure" "alice program --list-devices"

# The program's own answer is the run's: a start without a display says what to do and ends with 1, not with an
# abort, and nothing of the script comes after it.
run_case no-display yes 1 FAKE_PROGRAM_STATUS=1 NORVA_JOBS=3 \
    FAKE_PROGRAM_SAYS="Error: The window needs a display, and none is set (neither DISPLAY nor WAYLAND_DISPLAY)."
contains "$calls" "alice program --list-devices"
[ "$(tail -n 1 <<<"$output")" = "Error: The window needs a display, and none is set (neither DISPLAY nor WAYLAND_DISPLAY)." ] \
    || fail "the program's answer is not the last line: $output"

# A sudo that wants a password, with no terminal to type it in: the missing packages end the run with what root must
# run, and why; nobody is asked.
run_case sudo-password yes 1 FAKE_SUDO=password FAKE_MISSING="libhidapi-dev xvfb"
contains "$output" "Missing packages: libhidapi-dev xvfb" \
    "This needs root, and sudo needs a password, and there is no terminal to type it in. As root (for example after \"su -\"), run:" \
    "    apt-get install -y libhidapi-dev xvfb"
lacks "$calls" "apt-get|cmake"
# With every package there, the program is built and started all the same.
run_case sudo-password-built yes 0 FAKE_SUDO=password NORVA_JOBS=3
contains "$calls" "alice $configure" "alice program --list-devices"
lacks "$calls" "^root "

# Root through sudo in alice's checkout: packages as root, the whole build as alice, no start.
run_case through-sudo yes 0 FAKE_UID=0 FAKE_USER=root SUDO_USER=alice FAKE_MISSING="xvfb" NORVA_JOBS=3
contains "$calls" "root apt-get install -y -q xvfb" "alice $configure" \
    "alice cmake --build build/release -j 3 --target norva-camera-controller"
lacks "$calls" "^root cmake|program"
contains "$output" "Built build/release/client/norva-camera-controller. It does not run as root: start scripts/run again as the user at the seat."

# Root's files in build/, left by an earlier run: back to alice before her build.
run_case reclaim yes 0 FAKE_UID=0 FAKE_USER=root SUDO_USER=alice FAKE_ROOT_FILES=1 NORVA_JOBS=3
contains "$calls" "root find build -user 0 -exec chown -h alice: {} +"
first_cmake="$(grep -n " cmake " <<<"$calls" | head -1 | cut -d: -f1)"
reclaim_line="$(grep -n " find build -user 0 -exec" <<<"$calls" | cut -d: -f1)"
[ -n "$first_cmake" ] && [ "$reclaim_line" -lt "$first_cmake" ] || fail "the build tree is reclaimed after the build: $calls"

# The same without sudo: the command for root, and no build.
run_case reclaim-no-sudo no 1 FAKE_ROOT_FILES=1
contains "$output" "    chown -R alice: $work/reclaim-no-sudo/build"
lacks "$calls" "cmake"

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "PASS: scripts/run and its package installation"
