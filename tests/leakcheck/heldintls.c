/*
 * The leak check over a library loaded at run time whose thread-local data points to heap blocks: a block that only
 * such a variable points to (on the main thread, and on a thread still running at the exit, whose thread-local block
 * starts 16 bytes into a page, where the sanitizer runtime's own guess of the block's bounds went wrong) is not
 * reported, the check itself does not crash, and a block that nothing points to is still reported.
 */
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void (*hold)(void*);
static uintptr_t (*address)(void);
static sem_t checked;
static sem_t never;

static void* __attribute__((noinline)) norva_held_in_tls(void)
{
    void* block = malloc(2048);
    memset(block, 1, 2048);
    return block;
}

static void* __attribute__((noinline)) norva_planted_beside_tls(void)
{
    void* block = malloc(3000);
    memset(block, 2, 3000);
    return block;
}

// Takes its block of the library's thread-local data; where that starts 16 bytes into a page, holds a block there
// and stays to the end of the program.
static void* probe(void* result)
{
    const int at16 = address() % 4096 == 16;
    if (at16)
        hold(norva_held_in_tls());
    *(int*)result = at16;
    sem_post(&checked);
    if (at16)
        sem_wait(&never);
    return NULL;
}

int main(void)
{
    void* library = dlopen(NORVA_TLS_HOLDER, RTLD_NOW);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    hold = (void (*)(void*))dlsym(library, "norva_tls_hold");
    address = (uintptr_t(*)(void))dlsym(library, "norva_tls_address");
    if (!hold || !address || sem_init(&checked, 0, 0) != 0 || sem_init(&never, 0, 0) != 0)
        return 2;
    hold(norva_held_in_tls());

    int found = 0;
    for (int attempt = 0; attempt < 4096 && !found; ++attempt) {
        pthread_t thread;
        if (pthread_create(&thread, NULL, probe, &found) != 0)
            return 2;
        sem_wait(&checked);
        if (!found)
            pthread_join(thread, NULL);
    }
    if (!found) {
        fprintf(stderr, "no thread-local block of the library began 16 bytes into a page\n");
        return 2;
    }

    char* volatile lost = norva_planted_beside_tls();
    lost = NULL;
    return lost != NULL;
}
