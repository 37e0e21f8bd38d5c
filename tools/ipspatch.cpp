// ipspatch.cpp -- lay IPS patches on a cartridge image.
//
// Usage: ipspatch [--fix] [--strict] [--shift N] -o OUT IMAGE PATCH [PATCH...]
//
// Lays the patches, in the order given, on a copy of IMAGE in memory
// (ips_lay), then writes the result to OUT, which is replaced only once it is
// complete; OUT may be IMAGE itself, and "-" is standard output. IMAGE or
// one PATCH may be "-", standard input. A patch that cannot be laid stops
// everything before a byte is written. Warnings (bytes after the end marker,
// a truncation that cuts the patch's own data or does not shorten the image,
// a patch that changes nothing, a later patch writing other bytes where an
// earlier one wrote) go to standard error; --strict makes each a failure.
// --shift N moves every record and the truncation by N bytes.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cartio.h"
#include "ips.h"

static const char IPSPATCH_USAGE[] =
    "Usage: ipspatch [--fix] [--strict] [--shift N] -o OUT IMAGE PATCH [PATCH...]\n";

// The largest input read: far past anything a cartridge holds.
constexpr std::size_t IPSPATCH_MAX_INPUT = 0x7FFFFFFF;

static int ipspatch_usage()
{
    std::fputs(IPSPATCH_USAGE, stderr);
    return 1;
}

// Reads N, decimal or 0x-hexadecimal, with an optional sign, into *shift.
// Returns 1, or 0 when text is no such number or moves past every offset.
static int ipspatch_shift(const char* text, std::int64_t* shift)
{
    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (*p == 0)
        return 0;
    std::int64_t value = 0;
    for (; *p; ++p) {
        const int digit = *p >= '0' && *p <= '9'                ? *p - '0'
                          : base == 16 && *p >= 'a' && *p <= 'f' ? *p - 'a' + 10
                          : base == 16 && *p >= 'A' && *p <= 'F' ? *p - 'A' + 10
                                                                 : -1;
        if (digit < 0)
            return 0;
        value = value * base + digit;
        if (value > 0xFFFFFF)
            return 0;
    }
    *shift = negative ? -value : value;
    return 1;
}

// Reads the input name whole into *data (released with std::free). Returns
// 1, or 0 after its one-line message.
static int ipspatch_read(const char* name, unsigned char** data, std::size_t* size)
{
    *data = nullptr;
    CartInput in;
    if (!cart_input_open(&in, name, CART_INPUT_STDIN | CART_INPUT_PIPE | CART_INPUT_DEVICE))
        return cart_fail(name, in.message, 0);
    const CartRead r = cart_input_read_all(&in, IPSPATCH_MAX_INPUT, data, size);
    cart_input_close(&in);
    switch (r) {
    case CART_READ_OK: return 1;
    case CART_READ_TOO_LARGE: return cart_fail(name, "File too large.", 0);
    case CART_READ_NO_MEMORY: return cart_fail("ipspatch", "Out of memory.", 0);
    default: return cart_fail(name, "Read error.", 0);
    }
}

static const char* ipspatch_fault_text(int fault)
{
    switch (fault) {
    case IPS_FAULT_MAGIC: return "Not an IPS patch.";
    case IPS_FAULT_CUT: return "Patch cut short.";
    case IPS_FAULT_NO_EOF: return "Patch cut short: no end marker.";
    case IPS_FAULT_ZERO_RUN: return "Run-length record of count 0.";
    default: return "Offset shifted out of range.";
    }
}

// One patch named on the command line.
struct Patch {
    const char* name;
    unsigned char* data;
    std::size_t size;
    IpsFacts facts;
};

// What a run needs, released in one place.
struct Run {
    unsigned char* image;   // the image, then the result
    std::size_t size;       // its length
    Patch* patches;
    int count;
    unsigned char* marks;   // bytes earlier patches wrote, with several patches
};

static void ipspatch_release(Run* run)
{
    std::free(run->image);
    for (int k = 0; k < run->count; ++k)
        std::free(run->patches[k].data);
    std::free(run->patches);
    std::free(run->marks);
}

// Prints "NAME: TEXT" for a warning.
static void ipspatch_warn(const char* name, const char* text, int* warnings)
{
    cart_fail(name, text, 0);
    ++*warnings;
}

// Lays every patch on run->image. Returns 1, or 0 after the message when the
// patches cannot be laid. Counts the warnings in *warnings.
static int ipspatch_lay(Run* run, std::int64_t shift, int* warnings)
{
    // The result's length after each patch, and the most it grows to on the way.
    std::uint64_t size = run->size, room = run->size;
    for (int k = 0; k < run->count; ++k) {
        Patch& p = run->patches[k];
        if (!ips_check(p.data, p.size, shift, &p.facts))
            return cart_fail(p.name, ipspatch_fault_text(p.facts.fault), 0);
        size = ips_laid_size(&p.facts, size);
        if (size > room)
            room = size;
    }
    if (room > run->size) {
        unsigned char* grown = static_cast<unsigned char*>(std::realloc(run->image, static_cast<std::size_t>(room)));
        if (!grown)
            return cart_fail("ipspatch", "Out of memory.", 0);
        run->image = grown;
    }
    if (run->count > 1) {
        run->marks = static_cast<unsigned char*>(std::calloc((IPS_REACH + 7) / 8, 1));
        if (!run->marks)
            return cart_fail("ipspatch", "Out of memory.", 0);
    }
    char text[160];
    for (int k = 0; k < run->count; ++k) {
        const Patch& p = run->patches[k];
        const IpsFacts& f = p.facts;
        if (f.trailing != 0) {
            std::snprintf(text, sizeof text, "%" PRIu64 " bytes after the end marker ignored.", f.trailing);
            ipspatch_warn(p.name, text, warnings);
        }
        if (f.truncates && f.truncate_to < f.end)
            ipspatch_warn(p.name, "Truncation below the data the patch writes.", warnings);
        if (f.truncates && f.truncate_to >= run->size)
            ipspatch_warn(p.name, "Truncation does not shorten the image: a patch for another image?", warnings);
        std::int64_t clash = -1;
        const int changed = ips_lay(p.data, p.size, shift, &f, run->image, run->size, run->marks, &clash);
        run->size = static_cast<std::size_t>(ips_laid_size(&f, run->size));
        if (!changed)
            ipspatch_warn(p.name, "Changes nothing: already applied?", warnings);
        if (clash >= 0) {
            // The last earlier patch that wrote there.
            int j = k - 1;
            while (j > 0 && !ips_writes(run->patches[j].data, run->patches[j].size, shift,
                                        static_cast<std::uint64_t>(clash)))
                --j;
            std::snprintf(text, sizeof text, "Writes other bytes where %.100s wrote, first at 0x%06" PRIX64 ".",
                          run->patches[j].name, static_cast<std::uint64_t>(clash));
            ipspatch_warn(p.name, text, warnings);
        }
    }
    return 1;
}

// Writes the result to name. Returns 0, or 1 after the message.
static int ipspatch_write(const char* name, const unsigned char* image, std::size_t size)
{
    CartOutput out;
    std::FILE* fp = cart_output_open(&out, name);
    if (!fp)
        return cart_fail(name, "Can't open for write.");
    if (std::fwrite(image, 1, size, fp) != size) {
        cart_output_abort(&out);
        return cart_fail(name, "Write error.");
    }
    if (!cart_output_commit(&out))
        return cart_fail(name, "Write error.");
    return 0;
}

int main(int argc, char** argv)
{
    cart_start(&argc, &argv);
    const int asked = cart_help_version(argc, argv, "ipspatch", IPSPATCH_USAGE);
    if (asked >= 0)
        return asked;
    bool fix = false, strict = false, shifted = false, operands = false;
    std::int64_t shift = 0;
    const char* out_name = nullptr;
    int count = 0, standard = 0;
    // The operands stay in argv, gathered at its front.
    for (int k = 1; k < argc; ++k) {
        const char* a = argv[k];
        if (!operands && a[0] == '-' && a[1] != 0) {
            if (std::strcmp(a, "--") == 0)
                operands = true;
            else if (std::strcmp(a, "--fix") == 0 && !fix)
                fix = true;
            else if (std::strcmp(a, "--strict") == 0 && !strict)
                strict = true;
            else if (std::strcmp(a, "--shift") == 0 && !shifted && k + 1 < argc && ipspatch_shift(argv[k + 1], &shift)) {
                shifted = true;
                ++k;
            } else if (std::strcmp(a, "-o") == 0 && !out_name && k + 1 < argc)
                out_name = argv[++k];
            else
                return ipspatch_usage();
            continue;
        }
        standard += std::strcmp(a, "-") == 0;
        argv[count++] = argv[k];
    }
    // Standard input holds one input at most.
    if (!out_name || count < 2 || standard > 1)
        return ipspatch_usage();

    Run run{nullptr, 0, nullptr, 0, nullptr};
    run.patches = static_cast<Patch*>(std::calloc(static_cast<std::size_t>(count - 1), sizeof(Patch)));
    if (!run.patches)
        return cart_fail("ipspatch", "Out of memory.");
    int status = 1;
    bool read = ipspatch_read(argv[0], &run.image, &run.size);
    for (int k = 1; read && k < count; ++k) {
        Patch& p = run.patches[run.count++];
        p.name = argv[k];
        read = ipspatch_read(p.name, &p.data, &p.size);
    }
    int warnings = 0;
    if (read && ipspatch_lay(&run, shift, &warnings)) {
        (void)fix;
        if (strict && warnings > 0)
            status = 1;
        else
            status = ipspatch_write(out_name, run.image, run.size);
    }
    ipspatch_release(&run);
    return status;
}
