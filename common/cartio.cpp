// SPDX-License-Identifier: Zlib
// cartio.cpp -- a program's start, its arguments and standard streams,
// seeking, and what the system says of a file, on POSIX systems and on
// Windows (cartio.h). The inputs are in cartin.cpp, the outputs in
// cartout.cpp, the messages in cartmsg.cpp.

#include "cartio.h"
#include "cartfile.h"
#include "cartzip.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef _WIN32

// ---------------------------------------------------------------------------
// Windows, with names in WTF-8 as cartsys.h has them

static std::string cart_narrow(const wchar_t* w)
{
    std::string s;
    for (std::size_t k = 0; w[k] != 0; ++k) {
        std::uint32_t c = static_cast<std::uint16_t>(w[k]);
        if (c >= 0xD800 && c < 0xDC00 && w[k + 1] >= 0xDC00 && w[k + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint16_t>(w[k + 1]) - 0xDC00);
            ++k;
        }
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (c >> 18));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// The inverse of cart_narrow; a byte that starts no sequence becomes U+FFFD.
std::wstring cart_wide(const char* name)
{
    wchar_t* w = cartsys_wide(name);
    std::wstring s = w ? w : L"";
    std::free(w);
    return s;
}

void cart_start(int* argc, char*** argv)
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int n = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wargv)
        return;
    // The arguments live as long as the program.
    static std::vector<std::string> args;
    static std::vector<char*> ptrs;
    args.clear();
    for (int k = 0; k < n; ++k)
        args.push_back(cart_narrow(wargv[k]));
    LocalFree(wargv);
    ptrs.clear();
    for (std::string& a : args)
        ptrs.push_back(&a[0]);
    ptrs.push_back(nullptr);
    *argc = n;
    *argv = ptrs.data();
}

int cart_seek(std::FILE* fp, std::int64_t offset)
{
    return _fseeki64(fp, offset, SEEK_SET) == 0;
}

// The system's file facts, the same on both sides below.
using cart_stat_t = struct _stat64;

static int cart_fstat(std::FILE* fp, cart_stat_t* st)
{
    return _fstat64(_fileno(fp), st);
}

static int cart_stat(const char* name, cart_stat_t* st)
{
    return _wstat64(cart_wide(name).c_str(), st);
}

int cart_name_taken(const char* name)
{
    cart_stat_t st;
    return cart_stat(name, &st) == 0;
}

#else

// ---------------------------------------------------------------------------
// POSIX

void cart_start(int*, char***)
{
    // A standard descriptor left closed would be the next file opened, which
    // messages and output would then reach: each gets the null device, in
    // the direction that fails as the closed one did (writing to a closed
    // standard output still fails, reading a closed standard input too).
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

int cart_seek(std::FILE* fp, std::int64_t offset)
{
    return fseeko(fp, static_cast<off_t>(offset), SEEK_SET) == 0;
}

using cart_stat_t = struct stat;

static int cart_fstat(std::FILE* fp, cart_stat_t* st)
{
    return fstat(fileno(fp), st);
}

static int cart_stat(const char* name, cart_stat_t* st)
{
    return stat(name, st);
}

int cart_name_taken(const char* name)
{
    struct stat st;
    return lstat(name, &st) == 0;
}

#endif

static void cart_fill(const cart_stat_t& st, CartFile* info)
{
    const auto type = st.st_mode & S_IFMT;
    info->exists = true;
    info->regular = type == S_IFREG;
    info->directory = type == S_IFDIR;
    info->pipe = type == S_IFIFO;
#ifdef S_IFBLK
    info->device = type == S_IFCHR || type == S_IFBLK;
#else
    info->device = type == S_IFCHR;
#endif
    info->size = info->regular ? static_cast<std::int64_t>(st.st_size) : 0;
}

int cart_file_of(std::FILE* fp, CartFile* info)
{
    cart_stat_t st;
    if (cart_fstat(fp, &st) != 0)
        return 0;
    cart_fill(st, info);
    return 1;
}

int cart_file_named(const char* name, CartFile* info)
{
    cart_stat_t st;
    if (cart_stat(name, &st) != 0)
        return 0;
    cart_fill(st, info);
    return 1;
}

int cart_read_at(void* from, std::int64_t at, unsigned char* bytes, std::size_t n)
{
    std::FILE* fp = static_cast<std::FILE*>(from);
    return cart_seek(fp, at) && std::fread(bytes, 1, n, fp) == n;
}

int cart_same_input(const char* input, const char* output)
{
    const bool to_stdout = std::strcmp(output, "-") == 0;
    if (std::strcmp(input, "-") == 0)
        return to_stdout ? 0 : cartsys_same_file_named(stdin, output);
    // An entry of a zip archive is read from the archive.
    char archive[CART_PATH];
    if (cartzip_archive(input, archive, sizeof archive))
        input = archive;
    // Standard output may have been opened on the input itself.
    if (to_stdout)
        return cartsys_same_file_named(stdout, input);
    // Only a regular file is opened again: opening a FIFO waits for a writer.
    CartFile f;
    if (!cart_file_named(input, &f) || !f.regular)
        return 0;
    std::FILE* fp = cartsys_fopen(input, "rb");
    if (!fp)
        return 0;
    const int same = cartsys_same_file_named(fp, output);
    std::fclose(fp);
    return same;
}
