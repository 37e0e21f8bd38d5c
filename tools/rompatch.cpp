// SPDX-License-Identifier: Zlib
// rompatch.cpp -- lay IPS, BPS and UPS patches on a cartridge image; built as
// ipspatch too, its old name, which speaks as it did.
//
// Usage: rompatch [--fix] [--strict] [--force] [--exact] [--undo] [--shift N] [--quiet] [-o OUT] IMAGE PATCH...
//
// Here are the options, the old name's words and main; the run is in common/,
// a room for each job, each header describing its own:
//   patchrun.h       the run: its state, loading IMAGE and the patches, the
//                    one loop that lays every format, IPS patches in place,
//                    the warnings and the texts the rooms share;
//   patchwhole.h     a BPS or UPS patch laid where its CRC-32s say (behind a
//                    copier header, backwards, over earlier patches, forced);
//   patchshift.h     the search for a better shift when the result's
//                    checksum is wrong: the run laid again, quietly, moved;
//   patchevidence.h  the wrong-image evidence of the checksum pair, and --fix;
//   patchwindows.h   one IPS patch on a mapped image, laid a window at a time
//                    as the result is written.
// OUT is replaced only once complete; OUT may be IMAGE, and "-" is standard
// output; IMAGE or one PATCH may be "-", standard input. Without -o (under
// the new name), the result is a new file beside IMAGE named after the last
// patch (rompatch_out_name), and a file of that name is never replaced.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cartfile.h"
#include "cartio.h"
#include "cartzip.h"
#include "options.h"
#include <cartkit/ips.h>
#include <cartkit/patch.h>
#include "patchevidence.h"
#include "patchrun.h"
#include "patchshift.h"
#include "patchwindows.h"

// Built under the old name, the program keeps that name's usage line and
// words (tools/programs.h).
#ifndef CARTKIT_OLD_NAME
#define CARTKIT_OLD_NAME 0
#endif
constexpr bool ROMPATCH_OLD = CARTKIT_OLD_NAME != 0;

// The old name takes all but the last, --quiet.
enum {
    ROMPATCH_FIX,
    ROMPATCH_STRICT,
    ROMPATCH_SHIFT,
    ROMPATCH_OUT,
    ROMPATCH_FORCE,
    ROMPATCH_EXACT,
    ROMPATCH_UNDO,
    ROMPATCH_DAT,
    ROMPATCH_NO_DAT,
    ROMPATCH_QUIET
};
constexpr CartOption ROMPATCH_OPTIONS[] = {{"--fix", 0, false, 0},   {"--strict", 0, false, 0},
                                           {"--shift", 0, true, 0},  {nullptr, 'o', true, 0},
                                           {"--force", 0, false, 0}, {"--exact", 0, false, 0},
                                           {"--undo", 0, false, 0},  OPTIONS_DAT,
                                           OPTIONS_NO_DAT,           OPTIONS_QUIET};
// What --help says (options.h), under both names, which take the same
// options; only the new name names its output by itself.
#define ROMPATCH_HELP_OPTIONS                                                             \
    "Lay IPS, BPS and UPS patches on a cartridge image, in the order given.\n"            \
    "\n"                                                                                  \
    "  IMAGE             the image (\"-\": standard input)\n"                              \
    "  PATCH             a patch (one may be \"-\"), its format told by its first\n"       \
    "                    bytes; a BPS or UPS patch goes where its CRC-32s say\n"          \
    "  --fix             set the result's checksum pair right\n"                         \
    "  --strict          make every warning a failure: nothing is written\n"             \
    "  --force           lay a BPS or UPS patch on an image that is none of its\n"       \
    "                    own, wherever every action stays inside it\n"                   \
    "  --exact           do not look behind a copier header for a BPS or UPS\n"          \
    "                    patch's source\n"                                               \
    "  --undo            lay a UPS patch backwards, from its output to its input\n"      \
    "  --shift N         move every IPS patch's records by N bytes (decimal, or\n"       \
    "                    hexadecimal after 0x, with a sign)\n"                           \
    "  -o OUT            where the result goes (\"-\": standard output), replaced\n"    \
    "                    only once complete; it may be IMAGE"
// The new name's help names the DATs too; the old name takes --dat and
// --no-dat, but its help stays as it was.
constexpr const char* ROMPATCH_HELP =
    ROMPATCH_OLD ? ROMPATCH_HELP_OPTIONS "\n"
                 : ROMPATCH_HELP_OPTIONS "; without -o, a new\n"
                   "                    file beside IMAGE named after the last patch\n"
                   "  --dat FILE        a DAT (XML or clrmamepro; may be zipped; repeated) that\n"
                   "                    names the images a refusal speaks of, in place of\n"
                   "                    the DATs in the DAT folder (see man rompatch)\n"
                   "  --no-dat          read no DAT from the DAT folder\n"
                   OPTIONS_HELP_QUIET;
#undef ROMPATCH_HELP_OPTIONS

constexpr CartCommand ROMPATCH = {
    ROMPATCH_OLD ? "ipspatch" : "rompatch",
    ROMPATCH_OLD ? "Usage: ipspatch [--fix] [--strict] [--shift N] -o OUT IMAGE PATCH [PATCH...]\n"
                 : "Usage: rompatch [--fix] [--strict] [--force] [--exact] [--undo] [--shift N] [--quiet] [-o OUT] IMAGE PATCH...\n",
    ROMPATCH_HELP,
    1, ROMPATCH_OPTIONS, sizeof ROMPATCH_OPTIONS / sizeof ROMPATCH_OPTIONS[0] - (ROMPATCH_OLD ? 1 : 0), 2, -1, false};

// What a file of no format is, in a run of IPS patches alone: under the new
// name, not a patch of any of them.
static const char* rompatch_not_patch()
{
    return ROMPATCH_OLD ? ips_fault_name(IPS_FAULT_MAGIC) : patch_fault_name(PATCH_FAULT_FORMAT);
}

// The length of the folder part of name: up to its last separator.
static std::size_t rompatch_folder_length(const char* name, std::size_t n)
{
    while (n > 0 && name[n - 1] != '/'
#ifdef _WIN32
           && name[n - 1] != '\\' && name[n - 1] != ':'
#endif
    )
        --n;
    return n;
}

// The name an input goes by: its own, or, for an entry of a zip archive
// named ARCHIVE.zip/PATH/IN/ZIP, the entry's; *folder_end is where the
// folder that holds the file (the archive) ends in name.
static const char* rompatch_base(const char* name, std::size_t* folder_end)
{
    char archive[CART_PATH];
    const std::size_t n = std::strlen(name);
    *folder_end = rompatch_folder_length(name, cartzip_archive(name, archive, sizeof archive) ? std::strlen(archive) : n);
    return name + rompatch_folder_length(name, n);
}

// The output's name when -o gives none: in IMAGE's folder (the archive's, for
// an entry of one), the last patch's base name without its extension, with
// IMAGE's extension (the entry's): hack.bps on game.sfc gives hack.sfc.
// Returns 1, or 0 when it would not fit the size bytes at out.
static int rompatch_out_name(const char* image, const char* patch, char* out, std::size_t size)
{
    std::size_t folder = 0, unused = 0;
    const char* image_base = rompatch_base(image, &folder);
    const char* patch_base = rompatch_base(patch, &unused);
    const char* dot = std::strrchr(image_base, '.');
    const char* extension = dot && dot != image_base ? dot : "";
    const char* patch_dot = std::strrchr(patch_base, '.');
    const std::size_t stem = patch_dot && patch_dot != patch_base ? static_cast<std::size_t>(patch_dot - patch_base)
                                                                    : std::strlen(patch_base);
    const int n = std::snprintf(out, size, "%.*s%.*s%s", static_cast<int>(folder), image, static_cast<int>(stem),
                                patch_base, extension);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

int main(int argc, char** argv)
{
    CartArgs args;
    const int asked = options_begin(&ROMPATCH, &argc, &argv, &args);
    if (asked >= 0)
        return asked;
    const bool fix = args.given[ROMPATCH_FIX], strict = args.given[ROMPATCH_STRICT];
    std::int64_t shift = 0;
    const char* wrong = args.given[ROMPATCH_SHIFT] ? options_shift(args.value[ROMPATCH_SHIFT], &shift) : nullptr;
    if (wrong)
        return options_bad(&ROMPATCH, args.spelled[ROMPATCH_SHIFT], wrong);
    const char* out_name = args.value[ROMPATCH_OUT];
    const int count = args.operands;
    argv = args.operand;
    int standard = 0;
    for (int k = 0; k < count; ++k)
        standard += std::strcmp(argv[k], "-") == 0;
    // Named after the last patch, beside IMAGE, under the new name; never
    // over a file that exists.
    char made[CART_PATH];
    if (!out_name && !ROMPATCH_OLD && count >= 2 && std::strcmp(argv[0], "-") != 0 &&
        std::strcmp(argv[count - 1], "-") != 0) {
        // A whole archive goes by the entry it gives.
        char image_name[CART_PATH], patch_name[CART_PATH];
        const int image = cartzip_entry_name(ROMPATCH.name, argv[0], PATCHRUN_MAX_INPUT, nullptr, 0, image_name,
                                             sizeof image_name);
        const int patch = image == 0 ? 0
                                     : cartzip_entry_name(ROMPATCH.name, argv[count - 1], PATCHRUN_MAX_INPUT,
                                                          reinterpret_cast<const unsigned char*>(CARTZIP_PATCH_HEADS),
                                                          sizeof CARTZIP_PATCH_HEADS - 1, patch_name, sizeof patch_name);
        if (image == 0 || patch == 0)
            return 1;
        if (image < 0 || patch < 0 || !rompatch_out_name(image_name, patch_name, made, sizeof made))
            return cart_fail(ROMPATCH.name, "The output's name would be too long: name it with -o.");
        if (cart_name_taken(made))
            return cart_fail(made, "Exists already: not replaced (name the output with -o).");
        out_name = made;
    }
    // Standard input holds one input at most.
    if (!out_name || standard > 1)
        return options_usage(&ROMPATCH);

    PatchRun run = patchrun_begin(ROMPATCH.name, rompatch_not_patch(), args.given[ROMPATCH_EXACT],
                                  args.given[ROMPATCH_FORCE]);
    // Under the old name a UPS patch given its output is laid backwards, as
    // it always was; under the new, only when asked.
    run.undo = args.given[ROMPATCH_UNDO];
    run.old_name = ROMPATCH_OLD;
    // The DATs named are read now, so that one that fails is said whatever
    // the run does; the folder's (never under the old name) only when a
    // refusal needs them.
    const char* dats[OPTIONS_MOST_VALUES];
    run.dat_count = options_values(&args, ROMPATCH_DAT, dats, OPTIONS_MOST_VALUES);
    run.dat_names = dats;
    run.no_dat = args.given[ROMPATCH_NO_DAT] || ROMPATCH_OLD;
    if (run.dat_count > 0)
        patchrun_dats(&run);
    run.no_progress = ROMPATCH_OLD || args.given[ROMPATCH_QUIET];
    int status = 1;
    // A large image is mapped, so that one IPS patch can be laid on it as the
    // result is written; otherwise it is read, or copied from the mapping,
    // and the patches laid on it in memory.
    const bool windows = count == 2 && !fix && !run.undo && cart_output_replaceable(out_name);
    CartView image{nullptr, 0, nullptr, nullptr};
    bool read = patchrun_load(&run, argv, count, out_name, windows, &image);
    const int by_windows =
        read && image.map && !run.mixed ? patchwindows_write(&run, &image, shift, strict, out_name) : -1;
    if (by_windows >= 0) {
        read = false;
        status = by_windows;
    } else if (read && image.map) {
        read = patchrun_take(&run, &image);
    }
    cart_view_release(&image);
    if (read && patchrun_check(&run, shift) && patchshift_keep(&run, shift)) {
        // A BPS or UPS patch refused after IPS patches laid at the wrong
        // shift: the shift that lays them all is named too.
        if (!patchrun_lay(&run, shift))
            patchshift_after_refusal(&run, shift);
        else if (patchshift_search(&run, shift) && patchevidence_check(&run, shift, fix, out_name))
            status = strict && run.warnings > 0 ? 1 : cart_save(out_name, run.image, run.size) ? 0 : 1;
    }
    patchrun_release(&run);
    return status;
}
