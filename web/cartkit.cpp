// SPDX-License-Identifier: Zlib
// cartkit.cpp -- every program of the package in one WebAssembly module.
//
// Each program's own main, renamed NAME_main, is run by name on the module's
// in-memory file system, as its command line would run it. A program keeps
// its state in what its main allocates; between runs the standard streams
// are flushed and their end and error flags cleared, so that every run
// starts as a new process would.

#include <cstdio>
#include <cstdint>
#include <cstring>

#include <sys/stat.h>

#include <emscripten.h>

#include <cartkit/patch.h>
#include "listing.h"
#include "options.h"

#define CARTKIT_PROGRAM(name) int name##_main(int argc, char** argv);
#define CARTKIT_ALIAS(old, name) CARTKIT_PROGRAM(old)
#include "programs.h"
#undef CARTKIT_ALIAS
#undef CARTKIT_PROGRAM

// The kind (CartKind, cartio.h) of the lines a program writes to standard
// error from here on, said by cart_kind once what came before is flushed:
// the worker notes it with the bytes written so far (worker.js).
EM_JS(void, cartkit_message_kind, (int kind), {
    if (Module["cartkitKind"])
        Module["cartkitKind"](kind);
});

// Runs program with argv[0 .. argc-1] (argv[0] the program's name, argv[argc]
// null). Returns its exit status, or -1 when the module holds no such
// program.
extern "C" int cartkit_run(const char* program, int argc, char** argv)
{
    int status = -1;
    // The mask a shell gives its programs (emscripten's own masks every bit,
    // so that a new file could not even be read back).
    umask(022);
#define CARTKIT_PROGRAM(name)                   \
    if (std::strcmp(program, #name) == 0)       \
        status = name##_main(argc, argv);
#define CARTKIT_ALIAS(old, name) CARTKIT_PROGRAM(old)
#include "programs.h"
#undef CARTKIT_ALIAS
#undef CARTKIT_PROGRAM
    std::fflush(stdout);
    std::fflush(stderr);
    std::clearerr(stdin);
    std::clearerr(stdout);
    std::clearerr(stderr);
    return status;
}

// The free total of a free-space listing of len bytes, as the listing's own
// parser reads it (gapmap's), so that the page knows the listing by the one
// definition the programs share. Returns -1 when text is no listing.
extern "C" long cartkit_listing_total(const char* text, std::size_t len)
{
    Listing listing;
    return listing_parse(text, len, &listing) ? static_cast<long>(listing.total) : -1;
}

// What rompatch finds wrong with text as --shift: its words, or null when it
// takes it (the one parse, options_shift's).
extern "C" const char* cartkit_shift_fault(const char* text)
{
    std::int64_t shift = 0;
    return options_shift(text, &shift);
}

// The farthest shift rompatch takes, either way.
extern "C" long cartkit_shift_most(void)
{
    return static_cast<long>(OPTIONS_SHIFT_MOST);
}

// 1 when the patch of len bytes is sound as rompatch checks every patch
// before it lays one (patch_check, unshifted), 0 when rompatch refuses it
// whatever the image.
extern "C" int cartkit_patch_sound(const unsigned char* patch, std::size_t len)
{
    PatchFacts facts;
    return patch_check(patch, len, 0, &facts);
}

// Which image the patch of len bytes is for, given the image of image_len
// bytes, as rompatch decides it (patch_choose, looking behind a copier
// header): into out[0 .. 9] the PatchImage (or -1 when the patch is not
// sound), the copier header left alone (0 or 512), the image's CRC-32, the
// patch's format, its source's and target's CRC-32s, and their sizes as
// low and high 32 bits. Returns out[0].
extern "C" long cartkit_patch_fit(const unsigned char* patch, std::size_t len, const unsigned char* image,
                                  std::size_t image_len, std::uint32_t* out)
{
    PatchFacts facts;
    PatchChoice choice = {};
    std::memset(out, 0, 10 * sizeof *out);
    int sound = patch_check(patch, len, 0, &facts);
    out[3] = static_cast<std::uint32_t>(facts.format);
    if (!sound) {
        out[0] = static_cast<std::uint32_t>(-1);
        return -1;
    }
    int image_is = patch_choose(patch, len, &facts, image, image_len, 0, &choice);
    out[0] = static_cast<std::uint32_t>(image_is);
    out[1] = static_cast<std::uint32_t>(choice.header);
    out[2] = choice.image_crc32;
    out[4] = facts.source_crc32;
    out[5] = facts.target_crc32;
    out[6] = static_cast<std::uint32_t>(facts.source_size);
    out[7] = static_cast<std::uint32_t>(facts.source_size >> 32);
    out[8] = static_cast<std::uint32_t>(facts.target_size);
    out[9] = static_cast<std::uint32_t>(facts.target_size >> 32);
    return image_is;
}
