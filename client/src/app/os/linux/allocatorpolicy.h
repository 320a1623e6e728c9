// How the C library's allocator serves this process's threads.
#pragma once

namespace allocatorpolicy {

// The most heaps ("arenas") the C library's allocator keeps for the process's threads.
//
// By default glibc gives threads up to eight heaps a core, and keeps each heap's freed memory for its next thread.
// This program starts and ends threads with every device that comes and goes (its work pools, its HID readers, its
// thumbnail reader, the live picture's), and their heaps, never handed back, grew the resident size with each plug
// while the memory in use stayed level (bench_hotplug: 11 KB a cycle of a camera and a bar on eight cores). Two heaps
// keep it flat at the same time a cycle; handing freed memory back after each unplug (malloc_trim) did not.
constexpr int kMaxArenas = 2;

// Sets the limit, unless the user's environment sets one (MALLOC_ARENA_MAX, or glibc.malloc.arena_max in
// GLIBC_TUNABLES). Call it first thing, before the program starts a thread: heaps made before are kept.
void apply();

} // namespace allocatorpolicy
