// SPDX-License-Identifier: Zlib
// split.cpp -- the work over a large image in two parts at once (split.h).

#include "split.h"

#include <cstdlib>

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#include <pthread.h>
#define SPLIT_THREADS 1
#else
#define SPLIT_THREADS 0
#endif

std::int64_t split_point(std::int64_t size, std::size_t piece)
{
    if (size < SPLIT_LEAST)
        return size;
    const std::int64_t step = static_cast<std::int64_t>(piece);
    return size / 2 / step * step;
}

// The second part's work, started by split_start.
struct SplitThread {
    void* handle;   // the thread, or null when the work was done at once
};

// Starts work(arg): in a thread of its own, or, where there is none, at
// once, to its end.
static void split_start(SplitThread* t, void* (*work)(void*), void* arg)
{
    t->handle = nullptr;
#if SPLIT_THREADS
    pthread_t* thread = static_cast<pthread_t*>(std::malloc(sizeof(pthread_t)));
    if (thread && pthread_create(thread, nullptr, work, arg) == 0) {
        t->handle = thread;
        return;
    }
    std::free(thread);
#endif
    work(arg);
}

// Waits for the work that split_start started to end.
static void split_join(SplitThread* t)
{
#if SPLIT_THREADS
    if (t->handle) {
        pthread_t* thread = static_cast<pthread_t*>(t->handle);
        pthread_join(*thread, nullptr);
        std::free(thread);
    }
#endif
    t->handle = nullptr;
}

void split_run(void* (*work)(void*), void* first, void* second, bool both)
{
    SplitThread t{nullptr};
    if (both)
        split_start(&t, work, second);
    work(first);
    split_join(&t);
}
