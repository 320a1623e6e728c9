/* A library the leak check's test loads at run time: a pointer in its thread-local data, and where that data lies. */
#include <stdint.h>

__thread void* norva_tls_slot[2];

void norva_tls_hold(void* block)
{
    norva_tls_slot[0] = block;
}

uintptr_t norva_tls_address(void)
{
    return (uintptr_t)&norva_tls_slot[0];
}
