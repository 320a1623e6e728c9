# The real-kernel lane's machine: Debian's kernel unpacked into the build tree (never installed on this machine),
# a busybox initramfs that mounts this machine's root over 9p and chroots into it, and the QEMU command that boots
# them. Sourced by scripts/test.

# The modules the initramfs loads itself, before the root is there; the rest come from the unpacked tree.
NORVA_INITRAMFS_MODULES=(virtio_pci 9pnet_virtio 9p overlay)

# norva_kernel_fetch DIR: unpacks the kernel that linux-image-amd64 depends on into DIR/root and prints its
# release. Kept across runs: the package is fetched again only when the metapackage names another kernel.
norva_kernel_fetch() {
    local dir="$1"
    local package
    package="$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1)"
    if [ -z "$package" ]; then
        # A machine whose package lists were never read (or were cleaned away): read them, once, and look again.
        if [ -z "${NORVA_KERNEL_LISTS_FRESH:-}" ] && norva_as_root apt-get update -q >&2; then
            NORVA_KERNEL_LISTS_FRESH=1 norva_kernel_fetch "$dir"
            return
        fi
        echo "no kernel package behind linux-image-amd64 in the package lists" >&2
        return 1
    fi
    local release="${package#linux-image-}"
    if [ ! -f "$dir/root/boot/vmlinuz-$release" ] || [ ! -f "$dir/root/lib/modules/$release/modules.dep" ]; then
        rm -rf "$dir/root" "$dir/download"
        mkdir -p "$dir/download"
        if ! (cd "$dir/download" && apt-get download -q "$package" >&2); then
            # The package lists are older than the archive: read them again, once, and start over.
            [ -n "${NORVA_KERNEL_LISTS_FRESH:-}" ] && return 1
            norva_as_root apt-get update -q >&2 || return 1
            NORVA_KERNEL_LISTS_FRESH=1 norva_kernel_fetch "$dir"
            return
        fi
        dpkg-deb -x "$dir"/download/"$package"_*.deb "$dir/root"
        rm -rf "$dir/download"
        depmod -b "$dir/root" "$release"
    fi
    echo "$release"
}

# norva_kernel_initramfs DIR RELEASE INIT: writes DIR/initramfs.cpio.gz with a static busybox, the modules of
# NORVA_INITRAMFS_MODULES (with what they depend on, in load order) and INIT as its /init.
norva_kernel_initramfs() {
    local dir="$1" release="$2" init="$3"
    local tree="$dir/initramfs"
    rm -rf "$tree"
    mkdir -p "$tree/bin" "$tree/modules" "$tree/proc" "$tree/sys" "$tree/dev" "$tree/newroot"
    cp /bin/busybox "$tree/bin/busybox"
    ln -s busybox "$tree/bin/sh"
    local module line path
    : >"$tree/modules/order"
    for module in "${NORVA_INITRAMFS_MODULES[@]}"; do
        while read -r line; do
            path="${line#insmod }"
            path="${path%% *}"
            case "$line" in insmod*) ;; *) continue ;; esac
            if ! grep -qx "$(basename "$path")" "$tree/modules/order"; then
                cp "$path" "$tree/modules/"
                basename "$path" >>"$tree/modules/order"
            fi
        done < <(modprobe -d "$dir/root" -S "$release" --show-depends "$module")
    done
    cp "$init" "$tree/init"
    chmod 755 "$tree/init"
    (cd "$tree" && find . | cpio -o -H newc --quiet | gzip -1) >"$dir/initramfs.cpio.gz"
}

# norva_kernel_run BUILD LINUX RELEASE RUN [ONLY]: starts the device server of the build tree BUILD, boots the kernel
# unpacked in LINUX with its initramfs and QEMU's USB ports on the server's cables, runs the guest's checks (ONLY: one
# program, or program:function) and leaves their reports in RUN. Fails when the machine did not run them all or any
# of them failed.
norva_kernel_run() {
    local build="$1" linux="$2" release="$3" run="$4" only="${5:-}"
    local source="$PWD"
    rm -rf "$run"
    mkdir -p "$run/sockets"
    local server="$build/tests/kernel/norva-usb-server"
    local qemu_args
    mapfile -t qemu_args < <("$server" --qemu-args "$run/sockets")
    QT_LOGGING_RULES="${NORVA_KERNEL_SERVER_LOGGING:-}" "$server" "$run/sockets" >"$run/server.out" 2>"$run/server.log" &
    local server_pid=$!
    local tries=0
    until grep -q '^ready$' "$run/server.out" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ] || ! kill -0 "$server_pid" 2>/dev/null; then
            echo "the device server did not start" >&2
            cat "$run/server.log" >&2
            return 1
        fi
        sleep 0.1
    done

    local append="console=ttyS0 quiet panic=-1 modprobe.blacklist=snd_usb_audio"
    append+=" norva.run=$run norva.modules=$linux/root/lib/modules/$release norva.build=$build norva.source=$source"
    append+=" norva.script=$source/tests/kernel/guest/run.sh"
    [ -n "$only" ] && append+=" norva.only=$only"
    [ -n "${NORVA_KERNEL_LOGGING:-}" ] && append+=" norva.logging=$NORVA_KERNEL_LOGGING"
    local status=0
    # The emulated processor has no AVX: QEMU's emulation of AVX2's masked loads faults on masked-off elements in an
    # unmapped page, which a real processor never does, and Qt's raster drawing uses such loads at the edges of rows
    # (a picture's buffer at the start of its own mapping crashed the program there). Without AVX, Qt and the C
    # library take their SSE paths.
    timeout --foreground "${NORVA_KERNEL_TIMEOUT:-720}" qemu-system-x86_64 -accel tcg -cpu max,avx=off,avx2=off \
        -m 2048 -smp 2 \
        -nographic -no-reboot -nodefaults -serial stdio \
        -kernel "$linux/root/boot/vmlinuz-$release" -initrd "$linux/initramfs.cpio.gz" -append "$append" \
        -virtfs local,path=/,mount_tag=hostroot,readonly=on,security_model=none,multidevs=remap \
        -virtfs "local,path=$run,mount_tag=results,security_model=none" \
        "${qemu_args[@]}" </dev/null | tee "$run/console.log" || status=$?
    # The server ends by itself once the machine's end closes its control port, or else by the signal: either way, its
    # status (143) and a signal that finds it gone are no failure of the run.
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true

    echo "--- measured"
    # A run of checks that measure nothing prints nothing here, and fails for no such reason.
    sed -n 's/^MEASURE /  /p' "$run/console.log"
    if [ "$status" -ne 0 ]; then
        echo "the virtual machine ended with status $status" >&2
        return 1
    fi
    if [ ! -f "$run/guest-failed" ]; then
        echo "the guest did not finish its checks" >&2
        return 1
    fi
    local failed
    failed="$(cat "$run/guest-failed")"
    if [ "$failed" != 0 ]; then
        echo "$failed check programs failed; their reports are in $run" >&2
        return 1
    fi
}
