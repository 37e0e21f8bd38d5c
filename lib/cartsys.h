// SPDX-License-Identifier: Zlib
// cartsys.h -- the few system calls that the ips module shares with the
// programs' plumbing (cartio): opening a file by its UTF-8 name, making a
// standard stream binary, and telling whether two streams, or a stream and a
// name, are one file.
//
// Every function here has internal linkage, so that the ips library, which
// is built from this header and not from cartio, exports none of them; cartio
// offers the same calls to the programs as cart_fopen and the rest. Written
// against the C library and the system alone, as the module is, in C99 that
// is C++ too: the library's C and the programs' C++ include it alike. A C
// source that includes it defines _POSIX_C_SOURCE first, for fileno. Not
// installed.

#ifndef CARTKIT_CARTSYS_H
#define CARTKIT_CARTSYS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

// The length of the well-formed UTF-8 sequence at p (which ends before
// end), 1 to 4, with its code point in *cp; 0 when the bytes there are not
// UTF-8 (a stray byte, a cut or overlong sequence, a surrogate). With
// surrogates set, an encoded surrogate is taken too, as WTF-8 has them.
static inline int cartsys_utf8_length(const unsigned char* p, const unsigned char* end, uint32_t* cp,
                                      int surrogates)
{
    const unsigned c = *p;
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    const int n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || end - p < n)
        return 0;
    uint32_t v = c & (0x7Fu >> n);
    for (int k = 1; k < n; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (p[k] & 0x3F);
    }
    if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
        (!surrogates && v >= 0xD800 && v < 0xE000))
        return 0;
    *cp = v;
    return n;
}

#ifdef _WIN32

// ---------------------------------------------------------------------------
// Windows: names are UTF-16 to the system and WTF-8 to the programs. WTF-8 is
// UTF-8 that also carries unpaired surrogates, which Windows names may hold.

// name in UTF-16, in a buffer from malloc that the caller frees, or null
// when none can be had. A byte that starts no sequence becomes U+FFFD.
static inline wchar_t* cartsys_wide(const char* name)
{
    const size_t n = strlen(name);
    // No sequence gives more UTF-16 units than it has bytes.
    wchar_t* w = (wchar_t*)malloc((n + 1) * sizeof(wchar_t));
    if (!w)
        return NULL;
    const unsigned char* p = (const unsigned char*)name;
    const unsigned char* end = p + n;
    size_t k = 0;
    while (p < end) {
        uint32_t c = 0;
        const int len = cartsys_utf8_length(p, end, &c, true);
        if (len == 0) {
            w[k++] = (wchar_t)0xFFFD;
            ++p;
            continue;
        }
        p += len;
        if (c >= 0x10000) {
            w[k++] = ((wchar_t)(0xD800 + ((c - 0x10000) >> 10)));
            w[k++] = ((wchar_t)(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            w[k++] = (wchar_t)c;
        }
    }
    w[k] = 0;
    return w;
}

// fopen for a UTF-8 name. Returns the stream, or null.
static inline FILE* cartsys_fopen(const char* name, const char* mode)
{
    wchar_t* wname = cartsys_wide(name);
    wchar_t* wmode = cartsys_wide(mode);
    FILE* fp = wname && wmode ? _wfopen(wname, wmode) : NULL;
    free(wname);
    free(wmode);
    return fp;
}

// Makes a standard stream binary: a line ends in one line feed, 0x1A is a
// byte like any other.
static inline void cartsys_binary(FILE* fp)
{
    _setmode(_fileno(fp), _O_BINARY);
}

// The C runtime's stat gives no file numbers on Windows; the volume serial
// and file index identify a file instead.
static inline int cartsys_identity(HANDLE h, BY_HANDLE_FILE_INFORMATION* id)
{
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(h, id) && !(id->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

static inline int cartsys_same_identity(const BY_HANDLE_FILE_INFORMATION* a, const BY_HANDLE_FILE_INFORMATION* b)
{
    return a->dwVolumeSerialNumber == b->dwVolumeSerialNumber && a->nFileIndexHigh == b->nFileIndexHigh &&
           a->nFileIndexLow == b->nFileIndexLow;
}

static inline HANDLE cartsys_handle(FILE* fp)
{
    return ((HANDLE)(_get_osfhandle(_fileno(fp))));
}

// 1 when both streams are open on the same regular file; else 0.
static inline int cartsys_same_file(FILE* a, FILE* b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    return cartsys_identity(cartsys_handle(a), &x) && cartsys_identity(cartsys_handle(b), &y) &&
           cartsys_same_identity(&x, &y);
}

// 1 when name names the regular file that fp reads or writes; else 0.
static inline int cartsys_same_file_named(FILE* fp, const char* name)
{
    wchar_t* wname = cartsys_wide(name);
    HANDLE h = wname ? CreateFileW(wname, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL)
                     : INVALID_HANDLE_VALUE;
    free(wname);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION x, y;
    const int same = cartsys_identity(cartsys_handle(fp), &x) && cartsys_identity(h, &y) &&
                      cartsys_same_identity(&x, &y);
    CloseHandle(h);
    return same;
}

#else

// ---------------------------------------------------------------------------
// POSIX: names are bytes to the system, so UTF-8 names pass as they are.

static inline FILE* cartsys_fopen(const char* name, const char* mode)
{
    return fopen(name, mode);
}

static inline void cartsys_binary(FILE* fp)
{
    (void)fp;
}

static inline int cartsys_same_stat(const struct stat* a, const struct stat* b)
{
    return S_ISREG(a->st_mode) && S_ISREG(b->st_mode) && a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

static inline int cartsys_same_file(FILE* a, FILE* b)
{
    struct stat x, y;
    return fstat(fileno(a), &x) == 0 && fstat(fileno(b), &y) == 0 && cartsys_same_stat(&x, &y);
}

static inline int cartsys_same_file_named(FILE* fp, const char* name)
{
    struct stat x, y;
    return fstat(fileno(fp), &x) == 0 && stat(name, &y) == 0 && cartsys_same_stat(&x, &y);
}

#endif

#endif
