// bps_diff_run.cpp -- makes a BPS patch with bps_diff, for bench.py to time
// the library's creator as a whole process until a program does.
//
// Usage: bps_diff_run SOURCE TARGET PATCH

#include <cstdio>
#include <cstdlib>

#include "bps.h"

// Loads two whole files into malloc buffers, passes them to bps_diff and writes the patch it
// returns to a third file. Each step in main runs only if the one before gave a non-null pointer,
// so one test at the end covers them all.
static unsigned char* read_all(const char* name, std::size_t* size)
{
    std::FILE* f = std::fopen(name, "rb");
    if (!f)
        return nullptr;
    std::size_t cap = 1 << 20, n = 0;
    unsigned char* p = static_cast<unsigned char*>(std::malloc(cap));
    while (p) {
        n += std::fread(p + n, 1, cap - n, f);
        // A short read means end of file or an error, which ferror tells apart below; a file of
        // exactly 1 MiB doubles the buffer and then reads 0 bytes.
        if (n < cap)
            break;
        unsigned char* q = static_cast<unsigned char*>(std::realloc(p, cap * 2));
        // A failed realloc leaves the old block allocated; the null q then ends the loop.
        if (!q)
            std::free(p);
        p = q;
        cap *= 2;
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        std::free(p);
        return nullptr;
    }
    *size = n;
    return p;
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("Usage: bps_diff_run SOURCE TARGET PATCH\n", stderr);
        return 2;
    }
    std::size_t n = 0, m = 0, size = 0;
    unsigned char* source = read_all(argv[1], &n);
    unsigned char* target = source ? read_all(argv[2], &m) : nullptr;
    unsigned char* patch = target ? bps_diff(source, n, target, m, &size) : nullptr;
    std::FILE* f = patch ? std::fopen(argv[3], "wb") : nullptr;
    // Buffered bytes may fail to reach the disk only at fclose, so its result counts too.
    const bool ok = f && std::fwrite(patch, 1, size, f) == size && std::fclose(f) == 0;
    std::free(source);
    std::free(target);
    std::free(patch);
    if (!ok) {
        std::fputs("bps_diff_run: cannot read the images, make the patch or write it\n", stderr);
        return 1;
    }
    return 0;
}
