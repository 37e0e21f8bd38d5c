// SPDX-License-Identifier: Zlib
// fuzz.h -- helpers shared by the fuzz targets.

#ifndef CARTKIT_FUZZ_H
#define CARTKIT_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

// Checks a property in every build, printing what failed before aborting.
#define FUZZ_ASSERT(cond)                                                           \
    do {                                                                            \
        if (!(cond)) {                                                              \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                           \
        }                                                                           \
    } while (0)

// A file in memory with a name that fopen accepts, so the module reads and
// writes it as it would any file, without touching the disk.
struct MemFile {
    int fd;
    std::string path;
};

inline MemFile mem_file(const char* name)
{
    int fd = memfd_create(name, 0);
    FUZZ_ASSERT(fd >= 0);
    return MemFile{fd, "/proc/self/fd/" + std::to_string(fd)};
}

inline void mem_set(const MemFile& f, const std::uint8_t* data, std::size_t size)
{
    FUZZ_ASSERT(ftruncate(f.fd, 0) == 0);
    FUZZ_ASSERT(pwrite(f.fd, data, size, 0) == static_cast<ssize_t>(size));
}

inline std::string mem_get(const MemFile& f)
{
    std::string bytes(static_cast<std::size_t>(lseek(f.fd, 0, SEEK_END)), '\0');
    FUZZ_ASSERT(pread(f.fd, &bytes[0], bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    return bytes;
}

#endif
