// SPDX-License-Identifier: Zlib
// patchconv.cpp -- convert an IPS patch into a ZUV object file.
//
// Usage: patchconv [--quiet] <patch.ips> <output.zuv>
//
// Each patch record becomes one data block of section 2 at the record's
// offset, in the order of the patch; run-length records arrive expanded. The
// name "-" reads the patch from standard input and, as the output, writes the
// object file to standard output.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cartio.h"
#include "options.h"
#include "progress.h"
#include <cartkit/ips.h>
#include "ipsopen.h"
#include <cartkit/zuv.h>

// The section every converted block belongs to.
constexpr unsigned PATCH_SECTION = 2;

// What a conversion needs, which main allocates: one record at a time, the
// largest IPS record included (a short record can always be read
// ZUV_PADDED_BLOCK bytes far), and the object file, gathered in large writes.
struct Conversion {
    unsigned char record[65536];
    ZUV_OUTPUT output;
};
static_assert(sizeof Conversion::record >= IPS_MAX_RECORD + 1 && sizeof Conversion::record >= ZUV_PADDED_BLOCK,
              "short records are copied with a fixed-size move");

// Writes a block for each record of the patch, its progress told by the
// bytes of the records read. Returns 1 when every block went into the
// output, else 0 (a write failed).
static int convert(Ips* ips, Conversion* c, Progress* progress)
{
    std::uint32_t addr;
    unsigned size;
    std::uint64_t done = 5;
    while (ips_read(c->record, &addr, &size, ips)) {
        if (!write_zuv_block_padded(&c->output, PATCH_SECTION, addr, c->record, size))
            return 0;
        done += 5 + size;
        progress_at(progress, done);
    }
    return 1;
}

// What --help says (options.h).
constexpr const char* PATCHCONV_HELP =
    "Convert an IPS patch into a ZUV object file.\n"
    "\n"
    "  <patch.ips>       the patch (\"-\": standard input)\n"
    "  <output.zuv>      the object file (\"-\": standard output), replaced only\n"
    "                    once complete\n"
    OPTIONS_HELP_QUIET;

enum { PATCHCONV_QUIET };
constexpr CartOption PATCHCONV_OPTIONS[] = {OPTIONS_QUIET};
constexpr CartCommand PATCHCONV = {"patchconv", "Usage: patchconv [--quiet] <patch.ips> <output.zuv>\n", PATCHCONV_HELP, 1,
                                   PATCHCONV_OPTIONS, 1, 2, 2, false};

int main(int argc, char** argv)
{
    CartArgs args;
    const int asked = options_begin(&PATCHCONV, &argc, &argv, &args);
    if (asked >= 0)
        return asked;
    const char* patch_name = args.operand[0];
    const char* output_name = args.operand[1];

    CartInput in;
    Ips* ips = ipsopen_read(&in, PATCHCONV.name, patch_name);
    if (!ips)
        return 1;

    // The output replaces its file only once it is complete, but a patch
    // replaced by its own conversion would still be lost.
    if (ips_same_file(ips, output_name) || cart_same_input(patch_name, output_name)) {
        ips_close(ips);
        cart_input_close(&in);
        return cart_fail(output_name, "Same file as the patch.");
    }
    Conversion* c = static_cast<Conversion*>(std::malloc(sizeof(Conversion)));
    if (!c) {
        ips_close(ips);
        cart_input_close(&in);
        return cart_fail("patchconv", "Out of memory.");
    }
    ZUV_OUTPUT& output = c->output;
    CartOutput target;
    std::FILE* out = cart_output_open(&target, output_name);
    if (!out) {
        std::free(c);
        ips_close(ips);
        cart_input_close(&in);
        return cart_fail(output_name, "Can't open for write.");
    }
    zuv_output_open(&output, out);
    bool ok = write_zuv_header(&output, static_cast<std::uint32_t>(std::time(nullptr)));
    // A pipe's length is not known: it shows none.
    Progress progress;
    progress_begin(&progress, "converting the patch", static_cast<std::uint64_t>(in.file.size),
                   args.given[PATCHCONV_QUIET] || !in.file.regular);
    ok = ok && convert(ips, c, &progress);
    progress_end(&progress);
    // A failed read is not an end of the patch: the object file would be cut short.
    const bool read_error = ok && ips_stop(ips) == IPS_STOP_READ_ERROR;
    if (!read_error) {
        ok = ok && write_zuv_end(&output);
        ok = zuv_output_flush(&output) && ok;
    }
    std::free(c);
    ips_close(ips);
    cart_input_close(&in);
    if (read_error || !ok) {
        cart_output_abort(&target);
        return read_error ? cart_fail(patch_name, "Read error.") : cart_fail(output_name, "Write error.");
    }
    if (!cart_output_commit(&target))
        return cart_fail(output_name, "Write error.");
    return 0;
}
