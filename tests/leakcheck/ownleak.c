/* A leak of the program's own code, made after start-up: it must still be reported. */
#include <stdlib.h>
#include <string.h>

static char* __attribute__((noinline)) norva_own_leak(void)
{
    char* block = malloc(4096);
    memset(block, 1, 4096);
    return block;
}

int main(void)
{
    char* volatile lost = norva_own_leak();
    lost = NULL;
    return lost != NULL;
}
