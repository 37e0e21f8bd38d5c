// ips.cpp -- IPS patch stream: open, read and write records, close.

#include "ips.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cartsys.h"

struct Ips {
    int mode;              // 0 reads; any other value writes (1 also ends with "EOF")
    std::FILE* fp;         // the stream; standard output is never closed here
    bool owned;            // ips_close closes fp (not for ips_open_stream's)
    bool is_stdout;        // fp is standard output, chosen by "-"
    bool failed;           // a write to fp failed (write handle), or a read did (read handle)
    IpsStop stop;          // why the reader returned 0 (read handle)
    bool large;            // the last data record was large: read ahead little
    bool run;              // the last record delivered was a run-length record
    unsigned char value;   // and this was its value
    unsigned pos, len;     // unread bytes in ahead[pos .. len)
    unsigned kept;         // once stopped, len is pos, and the unread bytes end here
    unsigned char ahead[IPS_READ_AHEAD];
};

namespace {

constexpr unsigned char IPS_MAGIC[5] = {'P', 'A', 'T', 'C', 'H'};
constexpr unsigned char IPS_EOF[3] = {'E', 'O', 'F'};

// The offset whose three bytes spell the end marker.
constexpr std::uint32_t IPS_EOF_OFFSET = 0x454F46;

// On ips_read's quick path, records up to IPS_SMALL bytes are copied with one
// fixed-size move, and runs up to IPS_SMALL_RUN long filled with fixed-size
// stores: the caller's buffer always has room for them.
constexpr unsigned IPS_SMALL = 16;
constexpr unsigned IPS_SMALL_RUN = 64;

// A data record longer than this is large; behind one, the reader reads
// ahead only IPS_LARGE_AHEAD bytes.
constexpr unsigned IPS_LARGE = IPS_READ_AHEAD / 4;
constexpr unsigned IPS_LARGE_AHEAD = 4096;
static_assert(IPS_LARGE_AHEAD >= 8, "a record head fits");

// Record offsets are three bytes wide.
constexpr std::uint32_t IPS_MAX_OFFSET = 0xFFFFFF;

// Makes at least n bytes (n no more than the read-ahead) ready at
// ahead[pos] unless the stream ends first. Returns the number ready.
unsigned ips_peek(Ips* ips, unsigned n)
{
    unsigned have = ips->len - ips->pos;
    if (have >= n)
        return have;
    std::memmove(ips->ahead, ips->ahead + ips->pos, have);
    ips->pos = 0;
    // Behind a large record another large one is likely, whose bytes are
    // better read straight into the caller's buffer than copied from here.
    const unsigned want = ips->large ? IPS_LARGE_AHEAD : IPS_READ_AHEAD - have;
    ips->len = have + static_cast<unsigned>(std::fread(ips->ahead + have, 1, want, ips->fp));
    if (ips->len < n && std::ferror(ips->fp))
        ips->failed = true;
    return ips->len;
}

// Delivers the next n bytes of the stream into dst: what is ready first, the
// rest straight from the stream. Returns the number delivered, less than n
// only at the end of the stream or on a read error.
std::size_t ips_take(Ips* ips, unsigned char* dst, std::size_t n)
{
    std::size_t have = ips->len - ips->pos;
    if (have >= n) {
        std::memcpy(dst, ips->ahead + ips->pos, n);
        ips->pos += static_cast<unsigned>(n);
        return n;
    }
    std::memcpy(dst, ips->ahead + ips->pos, have);
    ips->pos = ips->len = 0;
    std::size_t got = have + std::fread(dst + have, 1, n - have, ips->fp);
    if (got < n && std::ferror(ips->fp))
        ips->failed = true;
    return got;
}

bool ips_put(Ips* ips, const unsigned char* bytes, std::size_t n)
{
    if (std::fwrite(bytes, 1, n, ips->fp) != n) {
        ips->failed = true;
        return false;
    }
    return true;
}

// Fills buffer[0 .. IPS_SMALL_RUN) with value, in 16-byte stores: a single
// memset of that size is not always expanded inline.
void ips_fill_small(unsigned char* buffer, unsigned char value)
{
    for (unsigned k = 0; k < IPS_SMALL_RUN; k += 16)
        std::memset(buffer + k, value, 16);
}

// Ends reading: every later ips_read returns 0, and ips_stop tells why.
int ips_end(Ips* ips, IpsStop why)
{
    ips->stop = ips->failed ? IPS_STOP_READ_ERROR : why;
    // ips_read's quick path then finds nothing ready; ips_trailing takes the
    // bytes back.
    ips->kept = ips->len;
    ips->len = ips->pos;
    return 0;
}

}  // namespace

// A new handle on fp, or null when there is no memory for it.
static Ips* ips_new(std::FILE* fp, int mode, bool owned)
{
    Ips* ips = static_cast<Ips*>(std::malloc(sizeof(Ips)));
    if (!ips)
        return nullptr;
    ips->fp = fp;
    ips->owned = owned;
    ips->mode = mode;
    ips->is_stdout = false;
    ips->failed = false;
    ips->stop = IPS_READING;
    ips->large = false;
    ips->run = false;
    ips->value = 0;
    ips->pos = ips->len = ips->kept = 0;
    return ips;
}

// A read handle on fp once its first bytes are "PATCH", or null (fp left open).
static Ips* ips_start_reading(std::FILE* fp, bool owned)
{
    Ips* ips = ips_new(fp, 0, owned);
    if (ips && ips_peek(ips, 5) >= 5 && std::memcmp(ips->ahead, IPS_MAGIC, 5) == 0) {
        ips->pos = 5;
        return ips;
    }
    std::free(ips);
    return nullptr;
}

Ips* ips_open_stream(std::FILE* fp)
{
    // The read-ahead is the stream's buffer: a buffered stream would split
    // each refill into a read for it and one for the rest.
    std::setvbuf(fp, nullptr, _IONBF, 0);
    return ips_start_reading(fp, false);
}

Ips* ips_open(const char* filename, int mode)
{
    const bool standard = std::strcmp(filename, "-") == 0;
    if (mode == 0) {
        std::FILE* fp = standard ? stdin : cartsys_fopen(filename, "rb");
        if (standard)
            cartsys_binary(stdin);
        else if (fp)
            std::setvbuf(fp, nullptr, _IONBF, 0);
        Ips* ips = fp ? ips_start_reading(fp, true) : nullptr;
        if (!ips && fp && !standard)
            std::fclose(fp);
        return ips;
    }

    // The handle first, so that a file is made only for a handle.
    Ips* ips = ips_new(nullptr, mode, true);
    if (!ips)
        return nullptr;
    ips->fp = standard ? stdout : cartsys_fopen(filename, "wb");
    if (!ips->fp) {
        std::free(ips);
        return nullptr;
    }
    if (standard) {
        ips->is_stdout = true;
        cartsys_binary(stdout);
    }
    ips_put(ips, IPS_MAGIC, 5);
    return ips;
}

int ips_read(unsigned char* buffer, std::uint32_t* addr, unsigned* size, Ips* ips)
{
    // Most records of a big patch are short, and lie wholly in the read-ahead:
    // those take this path, which asks only what it must. (A stopped handle
    // has nothing ready.)
    if (ips->len - ips->pos >= 8 + IPS_SMALL) {
        const unsigned char* h = ips->ahead + ips->pos;
        const std::uint32_t head = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) |
                                   (std::uint32_t{h[2]} << 8) | h[3];
        const unsigned length = (unsigned{h[3]} << 8) | h[4];
        const unsigned count = (unsigned{h[5]} << 8) | h[6];
        if (h[0] != IPS_EOF[0] || (head >> 8) != IPS_EOF_OFFSET) {
            if (length - 1 < IPS_SMALL) {
                *addr = head >> 8;
                *size = length;
                std::memcpy(buffer, h + 5, IPS_SMALL);
                ips->pos += 5 + length;
                ips->run = false;
                ips->large = false;
                return 1;
            }
            if (length == 0 && count - 1 < IPS_SMALL_RUN) {
                *addr = head >> 8;
                *size = count;
                ips->value = h[7];
                ips_fill_small(buffer, h[7]);
                ips->pos += 8;
                ips->run = true;
                return static_cast<int>(count);
            }
        }
    }
    if (ips->stop != IPS_READING)
        return 0;
    // Enough for the longest record head: offset, size 0, count and value.
    const unsigned have = ips_peek(ips, 8);
    const unsigned char* h = ips->ahead + ips->pos;
    if (have == 0)
        return ips_end(ips, IPS_STOP_NO_EOF);
    // Byte by byte: a call to memcmp costs more than the rest of a short record.
    if (have >= 3 && h[0] == IPS_EOF[0] && h[1] == IPS_EOF[1] && h[2] == IPS_EOF[2]) {
        ips->pos += 3;
        return ips_end(ips, IPS_STOP_EOF);
    }
    if (have < 5)
        return ips_end(ips, IPS_STOP_CUT);
    const std::uint32_t offset = (std::uint32_t{h[0]} << 16) | (h[1] << 8) | h[2];
    const unsigned length = (unsigned{h[3]} << 8) | h[4];

    if (length != 0) {
        ips->pos += 5;
        *addr = offset;
        *size = length;
        ips->run = false;
        ips->large = length > IPS_LARGE;
        if (ips_take(ips, buffer, length) != length)
            return ips_end(ips, IPS_STOP_CUT);
        return 1;
    }

    if (have < 8)
        return ips_end(ips, IPS_STOP_CUT);
    const unsigned count = (unsigned{h[5]} << 8) | h[6];
    ips->pos += 8;
    *addr = offset;
    *size = count;
    ips->run = true;
    ips->value = h[7];
    std::memset(buffer, h[7], count);
    if (count == 0)
        return ips_end(ips, IPS_STOP_ZERO_RUN);
    return static_cast<int>(count);
}

IpsStop ips_stop(const Ips* ips)
{
    return ips->stop;
}

int ips_last_run(const Ips* ips, unsigned char* value)
{
    if (!ips->run)
        return 0;
    *value = ips->value;
    return 1;
}

int ips_trailing(Ips* ips, unsigned char first[3], std::uint64_t* count)
{
    *count = 0;
    if (ips->stop != IPS_STOP_EOF)
        return 0;
    ips->len = ips->kept;
    std::uint64_t total = 0;
    for (;;) {
        const unsigned have = ips->len - ips->pos;
        for (unsigned k = 0; k < have && total + k < 3; ++k)
            first[total + k] = ips->ahead[ips->pos + k];
        total += have;
        ips->pos = ips->len = 0;
        if (ips_peek(ips, 1) == 0)
            break;
    }
    ips->kept = 0;
    *count = total;
    return ips->failed ? 0 : 1;
}

int ips_same_file(const Ips* ips, const char* name)
{
    if (std::strcmp(name, "-") == 0)
        return cartsys_same_file(ips->fp, stdout);
    return cartsys_same_file_named(ips->fp, name);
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
        ok = (ips->owned ? std::fclose(ips->fp) == 0 : !std::ferror(ips->fp)) && !ips->failed;
    }
    std::free(ips);
    return ok ? 1 : 0;
}
