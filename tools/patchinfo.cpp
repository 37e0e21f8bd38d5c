// SPDX-License-Identifier: Zlib
// patchinfo.cpp -- show what a patch (IPS, BPS or UPS) does before it is
// applied.
//
// Usage: patchinfo [--summary] [--json] [--dat FILE]... [--no-dat] [--quiet] PATCH
//
// An IPS patch: each record, then a summary. A BPS or UPS patch: its sizes,
// CRC-32s (and whether the patch's own is right), metadata, and the count
// and bytes of each kind of action, as far as it reads. --json writes the
// same as one JSON object. Where DATs are found (--dat, else the DAT folder
// unless --no-dat; under the old name --dat alone), a BPS or UPS patch's
// source and target are named from them too. An IPS patch's walk and report are ipsreport.h's,
// streamed as the patch is read; a BPS or UPS patch is read whole and checked
// once (patch.h).
//
// Built with CARTKIT_OLD_NAME, this is ipsinfo, as it was: its usage line,
// its name in messages and its words for what is no patch ("Could not load
// ips file."), the one addition being the format in its --json objects.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cartio.h"
#include "cartzip.h"
#include "datfile.h"
#include <cartkit/ips.h>
#include "ipsreport.h"
#include "options.h"
#include <cartkit/patch.h>
#include "snes.h"

#ifndef CARTKIT_OLD_NAME
#define CARTKIT_OLD_NAME 0
#endif

// The options both names take, in the order CartArgs keeps them.
// The new name takes --quiet too, though its work is never long enough to
// show how far it is; the old name takes all but that last one.
enum { PATCHINFO_SUMMARY, PATCHINFO_JSON, PATCHINFO_DAT, PATCHINFO_NO_DAT, PATCHINFO_QUIET };
constexpr CartOption PATCHINFO_OPTIONS[] = {{"--summary", 0, false, 0}, {"--json", 0, false, 0},
                                            OPTIONS_DAT, OPTIONS_NO_DAT,
                                            OPTIONS_QUIET};

// What --help says (options.h): the old name takes --dat and --no-dat too,
// but its help stays as it was.
#define PATCHINFO_HELP_OPTIONS                                                          \
    "Show what an IPS, BPS or UPS patch does before it is applied.\n"                   \
    "\n"                                                                                \
    "  PATCH             the patch (\"-\": standard input), its format told by its\n"    \
    "                    first bytes\n"                                                 \
    "  --summary         the summary alone, without a line for each IPS record\n"       \
    "  --json            the report as one JSON object\n"
constexpr const char* PATCHINFO_HELP =
    CARTKIT_OLD_NAME ? PATCHINFO_HELP_OPTIONS
                     : PATCHINFO_HELP_OPTIONS
    "  --dat FILE        a DAT (XML or clrmamepro; may be zipped; repeated) that\n"
    "                    names a BPS or UPS patch's source and target, in place\n"
    "                    of the DATs in the DAT folder (see man patchinfo)\n"
    "  --no-dat          read no DAT from the DAT folder\n"
    OPTIONS_HELP_QUIET;
#undef PATCHINFO_HELP_OPTIONS

constexpr CartCommand PATCHINFO =
    CARTKIT_OLD_NAME ? CartCommand{"ipsinfo", "Usage: ipsinfo [--summary] [--json] PATCH\n", PATCHINFO_HELP, 1,
                                   PATCHINFO_OPTIONS, 4, 1, 1, false}
                     : CartCommand{"patchinfo", "Usage: patchinfo [--summary] [--json] [--quiet] PATCH\n", PATCHINFO_HELP,
                                   1, PATCHINFO_OPTIONS, 5, 1, 1, false};

// The line for an input that is missing, a directory, or no patch.
constexpr const char* PATCHINFO_NOT_PATCH = CARTKIT_OLD_NAME ? "Could not load ips file." : "Could not load patch file.";

namespace {

// The largest BPS or UPS patch read: far past any in circulation.
constexpr std::size_t PATCHINFO_MAX_PATCH = 0x7FFFFFFF;

// What the text report says of a size, the CRC-32s or the metadata that
// the patch does not hold (PatchFacts's read); --json gives null.
constexpr const char* PATCHINFO_NOT_READ = "not read: reading stopped before it";

// The BPS action kinds, as the report names them.
constexpr const char* PATCHINFO_KIND_TEXT[4] = {"SourceRead", "TargetRead", "SourceCopy", "TargetCopy"};
constexpr const char* PATCHINFO_KIND_KEY[4] = {"source_read", "target_read", "source_copy", "target_copy"};

// What "end" says of where reading a BPS or UPS patch stopped.
const char* patchinfo_end_key(int stop)
{
    switch (stop) {
    case PATCH_FAULT_NONE: return "end";
    case PATCH_FAULT_CUT: return "cut";
    case PATCH_FAULT_NUMBER: return "number";
    case PATCH_FAULT_METADATA: return "metadata";
    case PATCH_FAULT_SOURCE_READ: return "source_read";
    case PATCH_FAULT_SOURCE_COPY: return "source_copy";
    case PATCH_FAULT_TARGET_COPY: return "target_copy";
    case PATCH_FAULT_TARGET_PAST: return "target_past";
    default: return "target_short";
    }
}

// The metadata as one line: control bytes as ".", every other byte raw.
void patchinfo_put_metadata(const unsigned char* p, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k)
        std::putchar(p[k] < 0x20 || p[k] == 0x7F ? '.' : p[k]);
}

// One line of the text report, "NAME SIDE: ", then the value when the
// patch holds it (the bit read of PatchFacts's read), else PATCHINFO_NOT_READ.
bool patchinfo_text_key(const PatchFacts& f, const char* side, const char* name, int read)
{
    std::printf("%s%s%s: ", side, *side ? " " : "", name);
    if (f.read & read)
        return true;
    std::printf("%s\n", PATCHINFO_NOT_READ);
    return false;
}

// The entry of the DATs that is side (0 the source, 1 the target) of the
// patch, by its size and CRC-32, or null; its match and whether it is
// headered into *match and *headered.
const DatEntry* patchinfo_dat_side(const DatSet* dats, const PatchFacts& f, int side, int* match, int* headered)
{
    *match = DATFILE_MATCH_NONE;
    *headered = 0;
    const int size_read = side ? PATCH_READ_TARGET_SIZE : PATCH_READ_SOURCE_SIZE;
    if ((f.read & size_read) == 0 || (f.read & PATCH_READ_CRC32S) == 0)
        return nullptr;
    const std::uint64_t size = side ? f.target_size : f.source_size;
    const DatEntry* e = datfile_find(dats, size, DATFILE_HAS_CRC32, side ? f.target_crc32 : f.source_crc32, nullptr,
                                     nullptr, nullptr, match);
    *headered = e && snes_copier_by_size(static_cast<std::int64_t>(size));
    return e;
}

// The lines (or with json, the keys) that name the source and target,
// where DATs were found.
void patchinfo_dats(const DatSet* dats, const PatchFacts& f, bool json)
{
    if (dats->dat_count == 0)
        return;
    for (int side = 0; side < 2; ++side) {
        int match, headered;
        const DatEntry* e = patchinfo_dat_side(dats, f, side, &match, &headered);
        if (json) {
            std::fputs(side ? ", \"target_dat\": " : ",\n \"source_dat\": ", stdout);
            datfile_put_json(stdout, e, match, headered);
        } else {
            std::printf("%s DAT: ", patch_format_side(f.format, side));
            datfile_put_text(stdout, e, match, headered);
            std::putchar('\n');
        }
    }
}

void patchinfo_text(const unsigned char* patch, const PatchFacts& f, const DatSet* dats)
{
    const bool bps = f.format == PATCH_BPS;
    std::printf("Format: %s\n", patch_format_title(f.format));
    const char* source = patch_format_side(f.format, 0);
    const char* target = patch_format_side(f.format, 1);
    if (patchinfo_text_key(f, source, "size", PATCH_READ_SOURCE_SIZE))
        std::printf("%" PRIu64 "\n", f.source_size);
    if (patchinfo_text_key(f, target, "size", PATCH_READ_TARGET_SIZE))
        std::printf("%" PRIu64 "\n", f.target_size);
    if (patchinfo_text_key(f, source, "CRC-32", PATCH_READ_CRC32S))
        std::printf("%08" PRIX32 "\n", f.source_crc32);
    if (patchinfo_text_key(f, target, "CRC-32", PATCH_READ_CRC32S))
        std::printf("%08" PRIX32 "\n", f.target_crc32);
    if (patchinfo_text_key(f, "Patch", "CRC-32", PATCH_READ_CRC32S))
        std::printf("%08" PRIX32 " (%s)\n", f.patch_crc32, f.patch_crc32_ok ? "right" : "wrong");
    patchinfo_dats(dats, f, false);
    if (bps) {
        std::fputs("Metadata:", stdout);
        if (f.read & PATCH_READ_METADATA) {
            if (f.metadata_size != 0)
                std::putchar(' ');
            patchinfo_put_metadata(patch + f.metadata_at, f.metadata_size);
            std::putchar('\n');
        } else {
            std::printf(" %s\n", PATCHINFO_NOT_READ);
        }
        for (int k = 0; k < 4; ++k)
            std::printf("%s: %" PRIu64 " actions, %" PRIu64 " bytes\n", PATCHINFO_KIND_TEXT[k], f.counts[k], f.bytes[k]);
    } else {
        std::printf("Hunks: %" PRIu64 ", %" PRIu64 " bytes\n", f.counts[0], f.bytes[0]);
    }
    if (f.stop == PATCH_FAULT_NONE)
        std::fputs("End: at the end of the actions\n", stdout);
    else
        std::printf("End: at byte %" PRIu64 ": %s\n", f.stop_at, patch_fault_name(f.stop));
}

// A number of the JSON object, "KEY": value, or null when the patch does
// not hold it (the bit read of PatchFacts's read), after the text before.
void patchinfo_json_number(const PatchFacts& f, const char* before, const char* key, std::uint64_t value, int read)
{
    if (f.read & read)
        std::printf("%s\"%s\": %" PRIu64, before, key, value);
    else
        std::printf("%s\"%s\": null", before, key);
}

void patchinfo_json(const unsigned char* patch, const PatchFacts& f, const DatSet* dats)
{
    patchinfo_json_number(f, " ", "source_size", f.source_size, PATCH_READ_SOURCE_SIZE);
    patchinfo_json_number(f, ", ", "target_size", f.target_size, PATCH_READ_TARGET_SIZE);
    patchinfo_json_number(f, ",\n ", "source_crc32", f.source_crc32, PATCH_READ_CRC32S);
    patchinfo_json_number(f, ", ", "target_crc32", f.target_crc32, PATCH_READ_CRC32S);
    patchinfo_json_number(f, ", ", "patch_crc32", f.patch_crc32, PATCH_READ_CRC32S);
    std::printf(", \"patch_crc32_ok\": %s,\n \"metadata\": ", f.patch_crc32_ok ? "true" : "false");
    if (f.read & PATCH_READ_METADATA || f.format != PATCH_BPS) {
        std::putchar('"');
        cart_put_escaped(stdout, reinterpret_cast<const char*>(patch + f.metadata_at), f.metadata_size,
                         CART_ESCAPE_JSON);
        std::putchar('"');
    } else {
        std::fputs("null", stdout);
    }
    std::fputs(",\n \"actions\": {", stdout);
    if (f.format == PATCH_BPS) {
        for (int k = 0; k < 4; ++k)
            std::printf("%s\"%s\": {\"count\": %" PRIu64 ", \"bytes\": %" PRIu64 "}", k ? ", " : "",
                        PATCHINFO_KIND_KEY[k], f.counts[k], f.bytes[k]);
    } else {
        std::printf("\"hunks\": %" PRIu64 ", \"bytes\": %" PRIu64, f.counts[0], f.bytes[0]);
    }
    std::printf("},\n \"end\": \"%s\", \"end_at\": %" PRIu64, patchinfo_end_key(f.stop), f.stop_at);
    patchinfo_dats(dats, f, true);
    std::fputs("}\n", stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    CartArgs args;
    const int asked = options_begin(&PATCHINFO, &argc, &argv, &args);
    if (asked >= 0)
        return asked;
    const bool summary = args.given[PATCHINFO_SUMMARY], json = args.given[PATCHINFO_JSON];
    const char* name = args.operand[0];

    IpsWalk walk;
    if (!ipsreport_walk_open(&walk))
        return cart_fail(PATCHINFO.name, "Out of memory.");
    CartInput in;
    const int zipped = cartzip_input_open(&in, PATCHINFO.name, name, PATCHINFO_MAX_PATCH, "File too large.",
                                          reinterpret_cast<const unsigned char*>(CARTZIP_PATCH_HEADS),
                                          sizeof CARTZIP_PATCH_HEADS - 1);
    if (zipped == 0) {
        ipsreport_walk_close(&walk);
        return 1;
    }
    if (zipped < 0 && !cart_input_open(&in, name, CART_INPUT_STDIN | CART_INPUT_PIPE | CART_INPUT_DEVICE)) {
        ipsreport_walk_close(&walk);
        return cart_fail(name, in.error == CART_INPUT_DENIED ? in.message : PATCHINFO_NOT_PATCH);
    }
    // The first bytes tell the format: read straight, so that the rest
    // follows them whichever way it is read.
    std::setvbuf(in.fp, nullptr, _IONBF, 0);
    unsigned char head[5];
    const std::size_t got = std::fread(head, 1, sizeof head, in.fp);
    const int format = patch_format(head, got);
    if (std::ferror(in.fp) || format == PATCH_NONE) {
        const bool failed = std::ferror(in.fp) != 0;
        cart_input_close(&in);
        ipsreport_walk_close(&walk);
        return cart_fail(name, failed ? "Read error." : PATCHINFO_NOT_PATCH);
    }

    if (json) {
        std::fputs("{\"patch\": ", stdout);
        ipsreport_json_string(name);
        std::printf(", \"format\": \"%s\"", patch_format_name(format));
    } else {
        std::fputs("Patch: ", stdout);
        cart_put_clean(stdout, name, std::strlen(name));
        std::putchar('\n');
    }

    if (format != PATCH_IPS) {
        ipsreport_walk_close(&walk);
        unsigned char* rest = nullptr;
        std::size_t size = 0;
        const CartRead r = cart_input_read_all(&in, PATCHINFO_MAX_PATCH - got, &rest, &size);
        cart_input_close(&in);
        unsigned char* patch = r == CART_READ_OK ? static_cast<unsigned char*>(std::malloc(got + size + 1)) : nullptr;
        if (!patch) {
            std::free(rest);
            std::fflush(stdout);
            return r == CART_READ_ERROR ? cart_fail(name, "Read error.")
                   : r == CART_READ_TOO_LARGE ? cart_fail(name, "File too large.")
                                              : cart_fail(PATCHINFO.name, "Out of memory.");
        }
        std::memcpy(patch, head, got);
        if (size != 0)
            std::memcpy(patch + got, rest, size);
        std::free(rest);
        PatchFacts f;
        patch_check(patch, got + size, 0, &f);
        // A DAT that fails is said on standard error after what standard
        // output holds so far, and the report goes on.
        DatSet dats;
        datfile_init(&dats);
        const char* named[OPTIONS_MOST_VALUES];
        const int named_count = options_values(&args, PATCHINFO_DAT, named, OPTIONS_MOST_VALUES);
        std::fflush(stdout);
        datfile_load(&dats, named, named_count, args.given[PATCHINFO_NO_DAT] || CARTKIT_OLD_NAME);
        if (json) {
            std::fputs(",\n", stdout);
            patchinfo_json(patch, f, &dats);
        } else {
            if (!summary)
                std::putchar('\n');
            patchinfo_text(patch, f, &dats);
        }
        datfile_free(&dats);
        std::free(patch);
    } else {
        Ips* ips = ips_open_stream_after(in.fp, head, got);
        if (!ips) {
            cart_input_close(&in);
            ipsreport_walk_close(&walk);
            std::fflush(stdout);
            return cart_fail(PATCHINFO.name, "Out of memory.");
        }
        std::fputs(json ? (summary ? ",\n" : ",\n \"records\": [") : (summary ? "" : "\n"), stdout);
        IpsSummary s;
        ipsreport_walk(&walk, ips, summary ? REPORT_NONE : json ? REPORT_JSON : REPORT_TEXT, &s);
        ips_close(ips);
        cart_input_close(&in);
        ipsreport_walk_close(&walk);
        if (s.stop == IPS_STOP_READ_ERROR) {
            std::fflush(stdout);
            return cart_fail(name, "Read error.");
        }
        if (s.stop == IPS_READING) {
            // Reading stopped for the write error below.
            s.stop = IPS_STOP_NO_EOF;
        }
        if (json) {
            if (!summary)
                std::fputs("],\n", stdout);
            ipsreport_json_summary(s);
        } else {
            if (!summary)
                std::putchar('\n');
            ipsreport_text_summary(s);
        }
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return cart_fail(PATCHINFO.name, "Write error.");
    return 0;
}
