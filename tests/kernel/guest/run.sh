#!/bin/sh
# The lane's guest side, run as root in the host's root (a tmpfs overlay over it) once the machine is up: loads the
# drivers, runs systemd-udevd with the project's rule and the lane's stand-in for the seat, adds the test user, then
# runs the checks, each Qt Test program as that user (the rule check as root), and writes their results into the
# run folder. Its exit status is the number of programs that failed.
#
# Kernel parameters it reads: norva.run=<run folder> norva.build=<build tree> norva.source=<source tree>
# norva.only=<program>[:<test function>] runs one program (and one of its functions) alone; norva.logging=<rules>
# sets the programs' logging rules, ',' for ';' (default *.debug=false).
set -u

for word in $(cat /proc/cmdline); do
    case "$word" in
        norva.run=*) run="${word#norva.run=}" ;;
        norva.build=*) build="${word#norva.build=}" ;;
        norva.source=*) source="${word#norva.source=}" ;;
        norva.only=*) only="${word#norva.only=}" ;;
        norva.logging=*) logging="${word#norva.logging=}" ;;
    esac
done
only="${only:-}"
logging="${logging:-*.debug=false}"
guest="$source/tests/kernel/guest"
bin="$build/tests/kernel"
user=norva
uid=1000

log() { echo "guest: $*"; }

for module in virtio_console xhci_pci usbhid hid_generic uvcvideo; do
    modprobe "$module" || log "cannot load $module"
done

# The test user, as a desktop has one.
echo "$user:x:$uid:$uid:Norva lane:/home/$user:/bin/sh" >>/etc/passwd
echo "$user:x:$uid:" >>/etc/group
mkdir -p "/home/$user" "/run/user/$uid"
chown "$user:$user" "/home/$user" "/run/user/$uid"
chmod 700 "/run/user/$uid"

# udev with the project's rule, which tags the devices' nodes for the seat, and the lane's seat.
mkdir -p /etc/udev/rules.d
cp "$source/packaging/linux/70-norva-camera-controller.rules" /etc/udev/rules.d/
cp "$guest/99-norva-lane-seat.rules" /etc/udev/rules.d/
/lib/systemd/systemd-udevd --daemon || log "systemd-udevd did not start"
udevadm trigger --type=subsystems --action=add
udevadm trigger --type=devices --action=add
udevadm settle --timeout=30

# The device server's control port, for the test user's programs.
for port in /sys/class/virtio-ports/*; do
    [ "$(cat "$port/name")" = norva.control ] && control="/dev/$(basename "$port")"
done
chmod 666 "$control"

# Takes off whatever a program left plugged (one that crashed, say), so that the next starts from a bare machine.
unplug_all() {
    exec 3<>"$control"
    echo unplug-all >&3
    read -r reply <&3
    exec 3>&-
    [ "$reply" = ok ] || log "unplug-all: $reply"
    udevadm settle --timeout=30
}

# A program that crashes leaves its core here, and its threads' stacks go into the run folder beside its report
# (Qt Test's own stack print attaches a debugger to the live program, which can take minutes in an emulated CPU).
cores=/tmp/lane-cores
mkdir -p "$cores"
chmod 1777 "$cores"
# The core's name carries the crashed program's path with '/' written '!': a check's own program may have crashed,
# or a program it ran.
echo "$cores/core.%E" >/proc/sys/kernel/core_pattern
ulimit -c unlimited

failed=0
# The pictures the checks take of the program's windows, kept with the results.
screenshots=/tmp/lane-screenshots
# run_check PROGRAM [as-root | on-display]: one Qt Test program, its log and JUnit report in the run folder;
# on-display: under an X server of its own.
run_check() {
    program="$1"
    case "$only" in "" | "$program" | "$program":*) ;; *) return ;; esac
    functions=""
    case "$only" in "$program":*) functions="${only#*:}" ;; esac
    log "=== $program"
    as="setpriv --reuid=$uid --regid=$uid --init-groups"
    display=""
    case "${2:-}" in
        as-root) as="" ;;
        on-display) display="xvfb-run -a" ;; # a screen of 1280x1024, 24 bits a pixel
    esac
    # The report goes to the guest's /tmp first: the run folder is root's. No check reaches a session bus, nor
    # makes D-Bus launch one (the guest has none).
    report="/tmp/$program.xml"
    # shellcheck disable=SC2086
    env HOME="/home/$user" XDG_RUNTIME_DIR="/run/user/$uid" QT_QPA_PLATFORM=offscreen NORVA_LANE_BIN="$bin" \
        QTEST_DISABLE_STACK_DUMP=1 DBUS_SESSION_BUS_ADDRESS=disabled: \
        QT_LOGGING_RULES="$(echo "$logging" | tr ',' ';')" \
        NORVA_LANE_BUILD="$build" NORVA_LANE_RUN="$run" NORVA_LANE_SCREENSHOTS="$screenshots" \
        $as $display "$bin/$program" -o "$report,junitxml" -o "-,txt" $functions
    status=$?
    cp "$report" "$run/" 2>/dev/null
    for core in "$cores"/core.*; do
        [ -f "$core" ] || continue
        crashed="$(basename "$core" | sed 's/^core\.//; s/!/\//g')"
        log "$crashed crashed under $program; its stacks are in $program.stacks"
        gdb -batch -nx -ex "thread apply all bt" "$crashed" "$core" >>"$run/$program.stacks" 2>&1 \
            || log "no stacks from $core"
        rm -f "$core"
    done
    unplug_all
    log "=== $program exited with $status"
    [ "$status" -eq 0 ] || failed=$((failed + 1))
}

run_check tst_kernelrules as-root
run_check tst_kerneldiscovery
run_check tst_kernelhid
run_check tst_kernelaccess
run_check tst_kernelprogram
run_check tst_kerneluvc
run_check tst_kernelpreview on-display

# The program's own log files, for a look after a failure, and the pictures.
cp -r "/home/$user/.local/state/norva-camera-controller" "$run/program-logs" 2>/dev/null
cp -r "$screenshots" "$run/screenshots" 2>/dev/null

log "failed programs: $failed"
echo "$failed" >"$run/guest-failed"
exit "$failed"
