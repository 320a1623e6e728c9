/*
 * Linked into every test program of a build with AddressSanitizer, beside loadtimeallocations.c.
 *
 * The runtime's own reading of a run-time-loaded library's thread-local block is switched off. On every call of
 * __tls_get_addr it guesses where the calling thread's block of that library begins and how long it is, and when the
 * block starts 16 bytes into a page it takes the 16 bytes before it for a header of an old glibc; the leak check
 * then scans a range that is not there and stops the program at its exit with "Tracer caught signal 11". Qt
 * Multimedia's GStreamer back end and the JPEG library behind every thumbnail and motion-JPEG picture are such
 * libraries, and any plugin may be the next.
 *
 * Nothing is lost for the leak check: glibc's dynamic linker allocates those blocks through malloc, and the checker
 * takes whatever the dynamic linker allocated as reachable and scans it, so a block that only a library's
 * thread-local variable points to is not reported, while a block nothing points to is (tests/leakcheck:
 * leakcheck_dynamic_tls, leakcheck_own_leak). The environment's ASAN_OPTIONS are read after this and may set it
 * back.
 */

const char* __asan_default_options(void);

const char* __asan_default_options(void)
{
    return "intercept_tls_get_addr=0";
}
