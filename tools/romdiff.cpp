// SPDX-License-Identifier: Zlib
// romdiff.cpp -- make the patch that turns one image into another: IPS, the
// smallest that writes each byte once, BPS or UPS; built as ipsdiff too, its
// old name, which makes IPS patches alone, as it did.
//
// Usage: romdiff [--ips | --bps | --ups] [--exact] [--metadata FILE] [--quiet] ORIGINAL MODIFIED PATCH
//
// The format is the option's, else PATCH's extension (".bps", ".ups" or
// ".ips", in any case), else IPS. An IPS patch writes every byte that
// differs, or lies past ORIGINAL's end (so that patchers that do not
// zero-fill get it right too), and a shorter MODIFIED gets the truncation
// field; of all the patches that write each byte at most once, it is the
// smallest (ips_diff). A BPS patch (bps_diff_with, FILE's bytes its
// metadata; checked action by action against MODIFIED, bps_patch_gives) or
// a UPS patch (ups_diff; laid again in memory) is checked before it is
// written, and one that does not give MODIFIED is a failure; it is made
// between the images without their copier headers when both have one by
// the size rule, unless --exact. ORIGINAL or MODIFIED may be "-", standard
// input; PATCH "-" is standard output, and a PATCH file is replaced only
// once the patch is complete.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cartkit/bps.h>
#include <cartkit/crc32.h>
#include "cartio.h"
#include "options.h"
#include <cartkit/ips.h>
#include <cartkit/patch.h>
#include "patchverify.h"
#include "progress.h"
#include "snes.h"
#include <cartkit/ups.h>

#include <pthread.h>
#include <unistd.h>

// Built under the old name, the program keeps that name's usage line and
// takes no options (tools/programs.h).
#ifndef CARTKIT_OLD_NAME
#define CARTKIT_OLD_NAME 0
#endif
constexpr bool ROMDIFF_OLD = CARTKIT_OLD_NAME != 0;

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#if CARTKIT_OLD_NAME
// The old name makes no BPS patch (and the module holds both names).
static void romdiff_page_progress(double, double) {}
#else
// On the page, the worker (web/worker.js) shows how far the patch is on the
// job's status line.
EM_JS(void, romdiff_page_progress, (double done, double total), {
    if (typeof cartkitProgress === "function")
        cartkitProgress(done, total);
});
#endif
#endif

enum { ROMDIFF_IPS, ROMDIFF_BPS, ROMDIFF_EXACT, ROMDIFF_UPS, ROMDIFF_METADATA, ROMDIFF_QUIET };
constexpr CartOption ROMDIFF_OPTIONS[] = {{"--ips", 0, false, 1},
                                          {"--bps", 0, false, 1},
                                          {"--exact", 0, false, 0},
                                          {"--ups", 0, false, 1},
                                          {"--metadata", 0, true, 0},
                                          OPTIONS_QUIET};
// What --help says (options.h): the operands alike under both names, and
// the old name's own words, which makes IPS patches alone and takes no
// options.
#define ROMDIFF_HELP_OPERANDS                                                          \
    "\n"                                                                               \
    "  ORIGINAL          the image the patch is laid on (\"-\": standard input)\n"      \
    "  MODIFIED          the image it makes (\"-\": standard input)\n"                  \
    "  PATCH             the patch (\"-\": standard output), replaced only once\n"     \
    "                    complete\n"
constexpr const char* ROMDIFF_HELP =
    ROMDIFF_OLD ? "Make the smallest IPS patch that turns ORIGINAL into MODIFIED.\n" ROMDIFF_HELP_OPERANDS
                : "Make the patch that turns ORIGINAL into MODIFIED: IPS, BPS or UPS.\n"
                  ROMDIFF_HELP_OPERANDS
                  "  --ips             make an IPS patch (without --ips, --bps or --ups: BPS or\n"
                  "                    UPS when PATCH's name ends in .bps or .ups, in any case,\n"
                  "                    else IPS)\n"
                  "  --bps             make a BPS patch\n"
                  "  --ups             make a UPS patch\n"
                  "  --exact           keep the copier headers in a BPS or UPS patch (when both\n"
                  "                    images have one, they are left out otherwise)\n"
                  "  --metadata FILE   store FILE's bytes as a BPS patch's metadata\n"
                  OPTIONS_HELP_QUIET;
#undef ROMDIFF_HELP_OPERANDS

constexpr CartCommand ROMDIFF = {
    ROMDIFF_OLD ? "ipsdiff" : "romdiff",
    ROMDIFF_OLD ? "Usage: ipsdiff ORIGINAL MODIFIED PATCH\n"
                : "Usage: romdiff [--ips | --bps | --ups] [--exact] [--metadata FILE] [--quiet] ORIGINAL MODIFIED PATCH\n",
    ROMDIFF_HELP,
    1,
    ROMDIFF_OPTIONS,
    ROMDIFF_OLD ? 0 : static_cast<int>(sizeof ROMDIFF_OPTIONS / sizeof ROMDIFF_OPTIONS[0]),
    3,
    3,
    false};

// The largest ORIGINAL read: far past anything a cartridge holds.
constexpr std::size_t ROMDIFF_MAX_ORIGINAL = 0x7FFFFFFF;

// The largest image a BPS or UPS patch is made of, and the largest
// metadata: what memory holds.
constexpr std::size_t ROMDIFF_MAX_WHOLE = SIZE_MAX / 4;

// The most threads a BPS patch is made with: the patch is the same with any
// number, each part being made alone.
constexpr long ROMDIFF_THREADS = 8;

// The steps of a BPS patch being made, shared by the threads that take them
// one by one, first to last, from next to end; progress (when not null) is
// told how many steps in all are done (done_before more than done) as each
// ends, by the thread that made it, under the lock.
struct RomdiffSteps {
    BpsMaking* making;
    std::size_t next, end, done, done_before;
    bool failed;
    Progress* progress;
    pthread_mutex_t lock;
};

// Takes and makes the steps left: the next one, on until none is left or
// one has failed.
static void romdiff_take(RomdiffSteps* w)
{
    for (;;) {
        pthread_mutex_lock(&w->lock);
        const std::size_t k = w->next;
        const bool go = k < w->end && !w->failed;
        if (go)
            ++w->next;
        pthread_mutex_unlock(&w->lock);
        if (!go)
            return;
        const bool ok = bps_making_step(w->making, k) == 1;
        pthread_mutex_lock(&w->lock);
        w->failed = w->failed || !ok;
        const std::size_t done = w->done_before + ++w->done;
        if (w->progress) {
            progress_at(w->progress, done);
#ifdef __EMSCRIPTEN__
            romdiff_page_progress(static_cast<double>(done), static_cast<double>(w->progress->total));
#endif
        }
        pthread_mutex_unlock(&w->lock);
    }
}

static void* romdiff_worker(void* w)
{
    romdiff_take(static_cast<RomdiffSteps*>(w));
    return nullptr;
}

// Makes steps from to end of the making on up to threads threads, this one
// among them. Returns false when a step has failed.
static bool romdiff_steps(BpsMaking* making, std::size_t from, std::size_t end, long threads, Progress* progress)
{
    RomdiffSteps w{making, from, end, 0, from, false, progress, PTHREAD_MUTEX_INITIALIZER};
    pthread_t helper[ROMDIFF_THREADS];
    long started = 0;
    // Where no thread can be started, this one makes every step.
    while (started + 1 < threads && pthread_create(&helper[started], nullptr, romdiff_worker, &w) == 0)
        ++started;
    romdiff_take(&w);
    for (long k = 0; k < started; ++k)
        pthread_join(helper[k], nullptr);
    pthread_mutex_destroy(&w.lock);
    return !w.failed;
}

// Makes the BPS patch from source to target with metadata, sharing the
// steps among threads and showing how far it is unless quiet. Null when
// memory runs out.
static unsigned char* romdiff_bps(const unsigned char* source, std::size_t source_size, const unsigned char* target,
                                  std::size_t target_size, const unsigned char* metadata,
                                  std::size_t metadata_size, bool quiet, std::size_t* size)
{
    *size = 0;
    BpsMaking* making = bps_making_begin(source, source_size, target, target_size, metadata, metadata_size);
    if (!making)
        return nullptr;
    long threads = 1;
#if defined(_WIN32)
    threads = pthread_num_processors_np();
#elif defined(_SC_NPROCESSORS_ONLN)
    threads = sysconf(_SC_NPROCESSORS_ONLN);
#endif
    threads = threads < 1 ? 1 : threads > ROMDIFF_THREADS ? ROMDIFF_THREADS : threads;
    const std::size_t index = bps_making_index_steps(making), steps = bps_making_steps(making);
    Progress progress;
    progress_begin(&progress, "making the BPS patch", steps, quiet);
    Progress* shown = quiet ? nullptr : &progress;
    const bool ok =
        romdiff_steps(making, 0, index, threads, shown) && romdiff_steps(making, index, steps, threads, shown);
    progress_end(&progress);
    if (!ok) {
        bps_making_end(making, nullptr);
        return nullptr;
    }
    return bps_making_end(making, size);
}

// Makes the UPS patch from source to target, showing how far it is unless
// quiet. Null when memory runs out.
static unsigned char* romdiff_ups(const unsigned char* source, std::size_t source_size, const unsigned char* target,
                                  std::size_t target_size, bool quiet, std::size_t* size)
{
    *size = 0;
    UpsMaking* making = ups_making_begin(source, source_size, target, target_size);
    if (!making)
        return nullptr;
    Progress progress;
    progress_begin(&progress, "making the UPS patch", ups_making_total(making), quiet);
    while (ups_making_step(making) == 1) {
        progress_at(&progress, ups_making_done(making));
#ifdef __EMSCRIPTEN__
        if (!quiet)
            romdiff_page_progress(static_cast<double>(ups_making_done(making)),
                                  static_cast<double>(ups_making_total(making)));
#endif
    }
    progress_end(&progress);
    return ups_making_end(making, size);
}

// The CRC-32 of a target, taken on a thread of its own while the patch is
// made, for the check of the patch made.
struct RomdiffCrc {
    const unsigned char* source;
    std::size_t source_size;
    const unsigned char* target;
    std::size_t target_size;
    std::uint32_t crc32s[2];  // the source's and the target's
};

static void* romdiff_crc(void* c)
{
    RomdiffCrc* w = static_cast<RomdiffCrc*>(c);
    w->crc32s[0] = cartkit_crc32(0, w->source, w->source_size);
    w->crc32s[1] = cartkit_crc32(0, w->target, w->target_size);
    return nullptr;
}

// 1 when name ends in ext (".bps"), in any case.
static bool romdiff_ends_in(const char* name, const char* ext)
{
    const std::size_t n = std::strlen(name), e = std::strlen(ext);
    if (n <= e)
        return false;
    for (std::size_t k = 0; k < e; ++k)
        if (std::tolower(static_cast<unsigned char>(name[n - e + k])) != ext[k])
            return false;
    return true;
}

// Makes the BPS patch (with metadata_size bytes of metadata) or the UPS
// patch from original to modified (how far it is shown unless quiet),
// checks that it lays back to modified, and writes it to name. Returns the exit status, after the message on a
// failure.
static int romdiff_whole(int format, const CartView* original, const CartView* modified, bool exact,
                         const unsigned char* metadata, std::size_t metadata_size, bool quiet, const char* name)
{
    // By convention a BPS or UPS patch is made between images without the
    // copier header.
    std::size_t header = 0;
    if (!exact && snes_copier_by_size(static_cast<std::int64_t>(original->size)) &&
        snes_copier_by_size(static_cast<std::int64_t>(modified->size))) {
        header = PATCH_COPIER_HEADER;
        if (std::memcmp(original->data, modified->data, header) != 0)
            cart_warn(ROMDIFF.name, "The copier headers differ; the patch leaves them out. --exact keeps them.");
        else
            cart_note(ROMDIFF.name, "Both images have a copier header: the patch is made without them (--exact keeps them).");
    }
    const unsigned char* source = original->data + header;
    const unsigned char* target = modified->data + header;
    const std::size_t source_size = original->size - header, target_size = modified->size - header;
    std::size_t size = 0;
    RomdiffCrc crc{source, source_size, target, target_size, {0, 0}};
    pthread_t crc_thread;
    const bool crc_apart = format == PATCH_BPS && pthread_create(&crc_thread, nullptr, romdiff_crc, &crc) == 0;
    unsigned char* patch =
        format == PATCH_UPS
            ? romdiff_ups(source, source_size, target, target_size, quiet, &size)
            : romdiff_bps(source, source_size, target, target_size, metadata, metadata_size, quiet, &size);
    if (crc_apart)
        pthread_join(crc_thread, nullptr);
    if (!patch)
        return cart_fail(ROMDIFF.name, "Out of memory.");
    // It must give MODIFIED behind its header, or it is not written.
    const int gives =
        patchverify_gives(patch, size, source, source_size, target, target_size, crc_apart ? crc.crc32s : nullptr);
    const int status = gives < 0    ? cart_fail(ROMDIFF.name, "Out of memory.")
                       : gives == 1 ? (cart_save(name, patch, size) ? 0 : 1)
                                    : cart_fail(name, "The patch made does not give the modified image: not written.");
    std::free(patch);
    return status;
}

int main(int argc, char** argv)
{
    CartArgs args;
    const int asked = options_begin(&ROMDIFF, &argc, &argv, &args);
    if (asked >= 0)
        return asked;
    const char* const* names = args.operand;
    // Standard input holds one image at most.
    if (std::strcmp(names[0], "-") == 0 && std::strcmp(names[1], "-") == 0)
        return options_usage(&ROMDIFF);
    int format = PATCH_IPS;
    if (!ROMDIFF_OLD) {
        if (args.given[ROMDIFF_BPS] || (!args.given[ROMDIFF_IPS] && !args.given[ROMDIFF_UPS] &&
                                        romdiff_ends_in(names[2], ".bps")))
            format = PATCH_BPS;
        else if (args.given[ROMDIFF_UPS] || (!args.given[ROMDIFF_IPS] && romdiff_ends_in(names[2], ".ups")))
            format = PATCH_UPS;
    }
    const char* metadata_name = args.given[ROMDIFF_METADATA] ? args.value[ROMDIFF_METADATA] : nullptr;
    if (metadata_name && format != PATCH_BPS)
        return cart_fail(ROMDIFF.name, "--metadata: Only a BPS patch holds metadata.");
    if (metadata_name && std::strcmp(metadata_name, "-") == 0 &&
        (std::strcmp(names[0], "-") == 0 || std::strcmp(names[1], "-") == 0))
        return options_usage(&ROMDIFF);
    const bool whole = format != PATCH_IPS;

    // The images are only read: a file is mapped rather than copied.
    CartView original{}, modified{}, metadata{};
    unsigned char* patch = nullptr;
    std::size_t patch_size = 0;
    int status = 1;
    if (cart_load_view(ROMDIFF.name, names[0], whole ? ROMDIFF_MAX_WHOLE : ROMDIFF_MAX_ORIGINAL, "Image too large.",
                       &original) &&
        cart_load_view(ROMDIFF.name, names[1], whole ? ROMDIFF_MAX_WHOLE : IPS_MAX_IMAGE,
                       whole ? "Image too large." : "Over 16 MiB, too large for an IPS patch.", &modified) &&
        (!metadata_name ||
         cart_load_view(ROMDIFF.name, metadata_name, ROMDIFF_MAX_WHOLE, "Too large for metadata.", &metadata))) {
        // The patch in place of an image would lose that image.
        const bool same = cart_same_input(names[0], names[2]) || cart_same_input(names[1], names[2]);
        if (same)
            cart_fail(names[2], "Same file as an image.");
        else if (metadata_name && cart_same_input(metadata_name, names[2]))
            cart_fail(names[2], "Same file as the metadata.");
        else if (whole)
            status = romdiff_whole(format, &original, &modified, args.given[ROMDIFF_EXACT], metadata.data,
                                   metadata.size, args.given[ROMDIFF_QUIET], names[2]);
        else {
            const int made = ips_diff(original.data, original.size, modified.data, modified.size, &patch, &patch_size);
            if (made == 1)
                status = cart_save(names[2], patch, patch_size) ? 0 : 1;
            else if (made == 0)
                cart_fail(names[1], "16 MiB and shorter than the original: no truncation can give that length.");
            else
                cart_fail(ROMDIFF.name, "Out of memory.");
        }
    }
    cart_view_release(&original);
    cart_view_release(&modified);
    cart_view_release(&metadata);
    std::free(patch);
    return status;
}
