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
    package="$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1)"
    if [ -z "$package" ]; then
        echo "no kernel package behind linux-image-amd64 (apt-get update?)" >&2
        return 1
    fi
    local release="${package#linux-image-}"
    if [ ! -f "$dir/root/boot/vmlinuz-$release" ] || [ ! -f "$dir/root/lib/modules/$release/modules.dep" ]; then
        rm -rf "$dir/root" "$dir/download"
        mkdir -p "$dir/download"
        (cd "$dir/download" && apt-get download -q "$package" >&2)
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
