/*
 * Linked into every test program of a build with AddressSanitizer.
 *
 * What the shared libraries of the system allocate in their load-time constructors is theirs to keep, and some of
 * them lose it later on purpose: glib allocates its first table of quarks in its constructor and, once a program
 * has made more than 2048 quarks (a GUI program with GStreamer does), swaps it for a bigger one and drops the old
 * one. LeakSanitizer then reports 16 KiB whose recorded stack ends in g_malloc, too short for a suppression that
 * names the constructor, and a suppression that names glib would hide every leak made through it.
 *
 * Instead, the leak checker ignores the allocations of the libraries' load-time constructors themselves: the
 * executable's pre-initialisers run before any shared library's constructor, and its own constructors after all
 * of them. Everything allocated from main() on, by the project's code or through any library, is checked as
 * before; so are the constructors of libraries loaded later (plugins), which tests/lsan.supp names one by one.
 */

void __lsan_disable(void);
void __lsan_enable(void);

static void ignore_library_constructors(void)
{
    __lsan_disable();
}

__attribute__((section(".preinit_array"), used)) static void (*const norva_preinit)(void) = ignore_library_constructors;

__attribute__((constructor)) static void check_from_here_on(void)
{
    __lsan_enable();
}
