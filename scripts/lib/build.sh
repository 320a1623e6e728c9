# What the scripts that build share. Sourced by scripts/run, scripts/test and scripts/fuzz.

# norva_build COMMAND...: runs the command (a build) with the C library's allocator asking the kernel for transparent
# huge pages for its heap. A compiler fills hundreds of megabytes of heap in one run; in pages of 4 KiB much of its
# time went to page faults and missed address translations (clang over a batch of this project's tests: about a sixth
# less time; GCC's collector maps its own pages, which this does not reach). Where the kernel keeps huge pages off, or
# the C library is older than 2.35, the setting does nothing.
norva_build() {
    GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1" "$@"
}
