// SPDX-License-Identifier: Zlib
// failalloc.cpp -- the allocator of the programs' fail-alloc copies, which
// the allocation-failure table runs (failalloc_test.cpp). Linked with
// -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc,--wrap=free, it stands
// between the program and the C library's allocator: with CARTKIT_FAIL_ALLOC
// set to N, the Nth allocation (malloc, calloc, or a realloc that asks for
// bytes) returns null, once, and every other goes through; set to 0, none
// fails, and at exit it says how many there were on standard error, as
// "failalloc: N allocations.". At exit, a block it handed out and no one
// freed is a leak: it says how many, as "failalloc: N blocks live.". The
// program never writes such lines. With CARTKIT_FAIL_LARGER set to N, every
// allocation of more than N bytes returns null: a run that must refuse
// before it allocates what a patch merely claims shows it so.
//
// Blocks the C library allocates itself (realpath's answer) and the program
// frees pass through free untouched: only the blocks handed out here are
// counted, by their addresses in a table of its own. A block malloc hands
// out is filled with 0xA5, so that bytes used before they are set show.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __real_malloc(std::size_t n);
void* __real_calloc(std::size_t count, std::size_t n);
void* __real_realloc(void* p, std::size_t n);
void __real_free(void* p);
void* __wrap_malloc(std::size_t n);
void* __wrap_calloc(std::size_t count, std::size_t n);
void* __wrap_realloc(void* p, std::size_t n);
void __wrap_free(void* p);
}

namespace {

// The live blocks: open addressing over their addresses, a freed one's slot
// marked as such until it is taken again.
constexpr std::size_t SLOTS = std::size_t{1} << 16;
void* const FREED = reinterpret_cast<void*>(1);
void* slots[SLOTS];
std::size_t live;

long fail_at = -1;
std::size_t larger = SIZE_MAX;   // allocations of more bytes fail   // the allocation that fails, counting from 1; 0: none, counted; -1: none
long allocations;

std::size_t slot_of(const void* p)
{
    std::uintptr_t h = reinterpret_cast<std::uintptr_t>(p);
    h ^= h >> 17;
    h *= 0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>(h >> 20) & (SLOTS - 1);
}

void remember(void* p)
{
    if (!p)
        return;
    std::size_t k = slot_of(p);
    while (slots[k] && slots[k] != FREED)
        k = (k + 1) & (SLOTS - 1);
    slots[k] = p;
    if (++live == SLOTS / 2) {
        std::fputs("failalloc: Too many blocks live.\n", stderr);
        std::abort();
    }
}

// Forgets p; false when it was not handed out here.
bool forget(void* p)
{
    for (std::size_t k = slot_of(p); slots[k]; k = (k + 1) & (SLOTS - 1))
        if (slots[k] == p) {
            slots[k] = FREED;
            --live;
            return true;
        }
    return false;
}

// Whether this allocation is the one that fails.
bool fails(std::size_t n)
{
    return ++allocations == fail_at || n > larger;
}

void report()
{
    if (live)
        std::fprintf(stderr, "failalloc: %zu blocks live.\n", live);
    if (fail_at == 0)
        std::fprintf(stderr, "failalloc: %ld allocations.\n", allocations);
}

// Before any other constructor, so that the report comes after every
// destructor and exit handler of the program.
__attribute__((constructor(101))) void start()
{
    if (const char* n = std::getenv("CARTKIT_FAIL_ALLOC"))
        fail_at = std::strtol(n, nullptr, 10);
    if (const char* n = std::getenv("CARTKIT_FAIL_LARGER"))
        larger = std::strtoull(n, nullptr, 10);
    std::atexit(report);
}

}  // namespace

void* __wrap_malloc(std::size_t n)
{
    if (fails(n))
        return nullptr;
    void* p = __real_malloc(n);
    remember(p);
    // Bytes no one set are never zeros by chance.
    if (p)
        std::memset(p, 0xA5, n);
    return p;
}

void* __wrap_calloc(std::size_t count, std::size_t n)
{
    if (fails(count > SIZE_MAX / (n ? n : 1) ? SIZE_MAX : count * n))
        return nullptr;
    void* p = __real_calloc(count, n);
    remember(p);
    return p;
}

void* __wrap_realloc(void* p, std::size_t n)
{
    if (!p)
        return __wrap_malloc(n);
    if (n == 0) {
        __wrap_free(p);
        return nullptr;
    }
    if (fails(n))
        return nullptr;
    const bool ours = forget(p);
    void* q = __real_realloc(p, n);
    if (!q) {
        if (ours)
            remember(p);
        return nullptr;
    }
    if (ours)
        remember(q);
    return q;
}

void __wrap_free(void* p)
{
    if (p)
        forget(p);
    __real_free(p);
}
