// ips.cpp -- IPS patch stream: open, read and write records, close.

#include "ips.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr unsigned char IPS_MAGIC[5] = {'P', 'A', 'T', 'C', 'H'};
constexpr unsigned char IPS_EOF[3] = {'E', 'O', 'F'};

// The offset whose three bytes spell the end marker.
constexpr std::uint32_t IPS_EOF_OFFSET = 0x454F46;

// Record offsets are three bytes wide.
constexpr std::uint32_t IPS_MAX_OFFSET = 0xFFFFFF;

// Reads up to n bytes that the caller needs next. Small reads are served from
// the read-ahead buffer; a large remainder goes straight into dst.
// Returns the number of bytes delivered, less than n only at the end of the
// stream or on a read error.
std::size_t ips_fill(Ips* ips, unsigned char* dst, std::size_t n)
{
    std::size_t got = 0;
    for (;;) {
        std::size_t have = ips->len - ips->pos;
        std::size_t take = have < n - got ? have : n - got;
        std::memcpy(dst + got, ips->ahead + ips->pos, take);
        ips->pos += static_cast<unsigned>(take);
        got += take;
        if (got == n)
            return got;
        ips->pos = ips->len = 0;
        if (n - got >= IPS_READ_AHEAD / 2)
            return got + std::fread(dst + got, 1, n - got, ips->fp);
        ips->len = static_cast<unsigned>(std::fread(ips->ahead, 1, IPS_READ_AHEAD, ips->fp));
        if (ips->len == 0)
            return got;
    }
}

bool ips_put(Ips* ips, const unsigned char* bytes, std::size_t n)
{
    if (std::fwrite(bytes, 1, n, ips->fp) != n) {
        ips->failed = true;
        return false;
    }
    return true;
}

void ips_binary(std::FILE* fp)
{
#ifdef _WIN32
    // Without this the C runtime turns LF into CR LF and stops at 0x1A.
    _setmode(_fileno(fp), _O_BINARY);
#else
    (void)fp;
#endif
}

}  // namespace

Ips* ips_open(const char* filename, int mode)
{
    Ips* ips = static_cast<Ips*>(std::malloc(sizeof(Ips)));
    if (!ips)
        return nullptr;
    ips->mode = mode;
    ips->is_stdout = false;
    ips->failed = false;
    ips->done = false;
    ips->pos = ips->len = 0;

    const bool standard = std::strcmp(filename, "-") == 0;
    if (mode == 0) {
        if (standard) {
            ips->fp = stdin;
            ips_binary(stdin);
        } else {
            ips->fp = std::fopen(filename, "rb");
        }
        unsigned char magic[5];
        if (ips->fp && ips_fill(ips, magic, 5) == 5 && std::memcmp(magic, IPS_MAGIC, 5) == 0)
            return ips;
        if (ips->fp && !standard)
            std::fclose(ips->fp);
        std::free(ips);
        return nullptr;
    }

    if (standard) {
        ips->fp = stdout;
        ips->is_stdout = true;
        ips_binary(stdout);
    } else {
        ips->fp = std::fopen(filename, "wb");
        if (!ips->fp) {
            std::free(ips);
            return nullptr;
        }
    }
    ips_put(ips, IPS_MAGIC, 5);
    return ips;
}

int ips_read(unsigned char* buffer, std::uint32_t* addr, unsigned* size, Ips* ips)
{
    if (ips->done)
        return 0;
    unsigned char head[5];
    ips->done = true;
    if (ips_fill(ips, head, 3) != 3 || std::memcmp(head, IPS_EOF, 3) == 0)
        return 0;
    if (ips_fill(ips, head + 3, 2) != 2)
        return 0;
    const std::uint32_t offset = (std::uint32_t{head[0]} << 16) | (head[1] << 8) | head[2];
    const unsigned length = (unsigned{head[3]} << 8) | head[4];

    if (length != 0) {
        *addr = offset;
        *size = length;
        if (ips_fill(ips, buffer, length) != length)
            return 0;
        ips->done = false;
        return 1;
    }

    unsigned char rle[3];
    if (ips_fill(ips, rle, 3) != 3)
        return 0;
    const unsigned count = (unsigned{rle[0]} << 8) | rle[1];
    *addr = offset;
    *size = count;
    std::memset(buffer, rle[2], count);
    ips->done = count == 0;
    return static_cast<int>(count);
}

int ips_write(const unsigned char* buffer, std::uint32_t addr, unsigned size, Ips* ips)
{
    if (size == 0 || size > IPS_MAX_RECORD || addr > IPS_MAX_OFFSET || addr == IPS_EOF_OFFSET)
        return 0;
    const unsigned char head[5] = {
        static_cast<unsigned char>(addr >> 16), static_cast<unsigned char>(addr >> 8),
        static_cast<unsigned char>(addr), static_cast<unsigned char>(size >> 8),
        static_cast<unsigned char>(size)};
    return ips_put(ips, head, 5) && ips_put(ips, buffer, size) ? 1 : 0;
}

int ips_close(Ips* ips)
{
    if (!ips)
        return 1;
    bool ok = true;
    if (ips->mode != 0) {
        if (ips->mode == 1)
            ips_put(ips, IPS_EOF, 3);
        ok = !ips->failed;
        if (ips->is_stdout)
            ok = std::fflush(ips->fp) == 0 && !std::ferror(ips->fp) && ok;
        else
            ok = std::fclose(ips->fp) == 0 && ok;
    } else {
        ok = std::fclose(ips->fp) == 0;
    }
    std::free(ips);
    return ok ? 1 : 0;
}
