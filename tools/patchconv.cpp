// patchconv.cpp -- convert an IPS patch into a ZUV object file.
//
// Usage: patchconv <patch.ips> <output.zuv>
//
// Each patch record becomes one data block of section 2 at the record's
// offset, in the order of the patch; run-length records arrive expanded. The
// name "-" reads the patch from standard input.

#include <cstdint>
#include <cstdio>
#include <ctime>

#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "ips.h"
#include "zuv.h"

// The section every converted block belongs to.
constexpr unsigned PATCH_SECTION = 2;

// One record at a time, the largest IPS record included.
static unsigned char buffer[65536];

// The object file, gathered in large writes.
static ZUV_OUTPUT output;

// True when the file name output already names the file that patch reads,
// through any path or link.
static bool patchconv_same_file(std::FILE* patch, const char* output)
{
#ifdef _WIN32
    // The C runtime's stat gives no inode numbers on Windows; the volume serial
    // and file index identify a file instead.
    HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(patch)));
    HANDLE out = CreateFileA(output, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    bool same = GetFileInformationByHandle(in, &a) && GetFileInformationByHandle(out, &b) &&
                a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(out);
    return same;
#else
    struct stat a, b;
    return fstat(fileno(patch), &a) == 0 && stat(output, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
#endif
}

// Prints one line to standard error and returns the failure exit status.
static int patchconv_fail(const char* name, const char* text)
{
    std::fprintf(stderr, "%s: %s\n", name, text);
    return 1;
}

int main(int argc, char** argv)
{
#ifdef _WIN32
    // Messages end in a single line feed, as on every other system.
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (argc != 3) {
        std::fputs("Usage: patchconv <patch.ips> <output.zuv>\n", stderr);
        return 1;
    }
    const char* patch_name = argv[1];
    const char* output_name = argv[2];

    Ips* ips = ips_open(patch_name, 0);
    if (!ips)
        return patchconv_fail(patch_name, "Could not load ips file.");

    // Opening the output truncates it, which would destroy the patch itself.
    if (patchconv_same_file(ips->fp, output_name)) {
        ips_close(ips);
        return patchconv_fail(output_name, "Same file as the patch.");
    }
    std::FILE* out = std::fopen(output_name, "wb");
    if (!out) {
        ips_close(ips);
        return patchconv_fail(output_name, "Can't open for write.");
    }
    zuv_output_open(&output, out);
    bool ok = write_zuv_header(&output, static_cast<std::uint32_t>(std::time(nullptr)));
    std::uint32_t addr;
    unsigned size;
    while (ok && ips_read(buffer, &addr, &size, ips))
        ok = write_zuv_block(&output, PATCH_SECTION, addr, buffer, size);
    ok = ok && write_zuv_end(&output);
    ok = zuv_output_flush(&output) && ok;
    ok = std::fclose(out) == 0 && ok;
    ips_close(ips);
    if (!ok)
        return patchconv_fail(output_name, "Write error.");
    return 0;
}
