// SPDX-License-Identifier: Zlib
// patchrun.h -- rompatch's run (ipspatch's too): the image and the patches
// named on the command line, loaded, and laid in the order given, each known
// by its first bytes, in one loop for every format, on a copy of IMAGE in
// memory, which becomes the result. A patch that cannot be laid stops the
// run before a byte is written. Warnings (bytes after the end marker, a
// truncation that cuts the patch's own data or does not shorten the image, a
// patch that changes nothing, a later patch writing other bytes where an
// earlier one wrote, or cutting off what it wrote) go to standard error and
// are counted (--strict makes any a failure); a run laid again to try
// another shift (patchshift.h) is quiet, and says nothing.
//
// An IPS patch is laid in place, every record and the truncation moved by
// the shift (--shift N; ips_lay). A BPS or UPS
// patch goes where its CRC-32s say (patchwhole.h). Once one went behind a
// copier header, the IPS patches after it are laid behind it too, 0x200
// bytes further than the shift, with a note. A run with a BPS or UPS
// patch among them is mixed: its IPS patches are checked as patch.h checks
// any patch, and a file of no format is named as none of the three; in a run
// of IPS patches alone, every file is read as an IPS patch.
//
// The messages are the program's; the texts more than one room gives are
// here, each written once.

#ifndef CARTKIT_PATCHRUN_H
#define CARTKIT_PATCHRUN_H

#include <cstddef>
#include <cstdint>

#include "cartio.h"
#include "datfile.h"
#include <cartkit/ips.h>
#include <cartkit/patch.h>
#include "snes.h"

// What is said of a patch that changes nothing, and of memory running out.
constexpr char PATCHRUN_NOTHING[] = "Changes nothing: already applied?";
constexpr char PATCHRUN_NO_MEMORY[] = "Out of memory.";

// The largest input read: far past anything a cartridge holds.
constexpr std::size_t PATCHRUN_MAX_INPUT = 0x7FFFFFFF;

// One patch named on the command line.
struct RunPatch {
    const char* name;
    const unsigned char* data;   // the patch, size bytes: view's
    std::size_t size;
    IpsFacts facts;              // an IPS patch's, at the run's shift
    CartView view;               // a file mapped, or what was read
    int format;                  // PATCH_IPS.., by its first bytes
    PatchFacts whole;            // patch_check's answer, in a mixed run
    unsigned char* wrote;        // BPS, UPS: a bitmap of the bytes it changed, once laid
    std::size_t wrote_size;      // its bytes
    bool proven;                 // BPS, UPS: laid on its source, the result its target, by their CRC-32s
    bool for_image;              // BPS, UPS: laid as made for IMAGE as it was read
    std::size_t header;          // BPS, UPS: the copier header it was laid behind (0 or 512)
    std::size_t laid_on;         // IPS: the length of the result it was laid on
    std::int64_t behind;         // IPS: laid behind the copier header an earlier BPS or UPS patch was laid
                                 // behind, moved by its bytes past the run's shift
};

// What a run needs, released in one place (patchrun_release).
struct PatchRun {
    const char* program;          // the program's name, for its own messages
    const char* not_patch;        // what a file of no format is, in a run of IPS patches alone
    const char* image_name;
    bool exact, force;            // --exact, --force
    bool undo;                    // --undo: UPS patches alone, each laid backwards on its output
    bool old_name;                // the old name's words, and a UPS patch given its output laid backwards, as it was
    bool quiet;                   // laid again at another shift: nothing is said
    bool starved;                 // memory ran out, quietly too: what a quiet run found is then no answer
    int warnings;                 // the warnings given
    unsigned char* image;         // the image, then the result
    std::size_t size;             // its length
    std::size_t room;             // the buffer's
    std::size_t original;         // the image's own length
    RunPatch* patches;
    int count;
    bool mixed;                   // a BPS or UPS patch among them
    unsigned char* marks;         // bytes earlier patches wrote, with several patches (marks.h)
    std::size_t marks_size;       // the bytes of marks
    unsigned char* saved;         // the image's bytes under the IPS patches, while they may be undone
    unsigned char* source;        // mixed, with several: IMAGE as it was read
    int changer;                  // the first patch that changed the result's length, or -1
    bool pair_changed[SNES_LAYOUTS * 2];  // one patch alone, mixed: it changed bytes of the pair at each
                                          // layout's place, without and with a copier header
    // The DATs that name the images of a refusal (patchrun_dats): the
    // dat_count named with --dat, else, unless no_dat, the folder's.
    const char* const* dat_names;
    int dat_count;
    bool no_dat;
    bool dats_read;
    DatSet dats;
};

// A run of the program named program, with nothing loaded.
PatchRun patchrun_begin(const char* program, const char* not_patch, bool exact, bool force);

// Loads IMAGE (names[0]) and the count - 1 patches after it, refusing OUT
// when it names a patch. With view, the image is mapped when it is large,
// into *image (else read into run->image, image left empty). Returns 1, or 0
// after the message.
int patchrun_load(PatchRun* run, char** names, int count, const char* out_name, bool view, CartView* image);

// Copies a mapped image into the run's memory. Returns 1, or 0 after the
// message.
int patchrun_take(PatchRun* run, const CartView* image);

void patchrun_release(PatchRun* run);

// The run's DATs, read the first time they are asked for (each that fails
// is one line, and the run goes on: the status never depends on them).
const DatSet* patchrun_dats(PatchRun* run);

// Checks every patch, moved by shift, and readies the buffers the loop
// needs. Returns 1, or 0 after the message when a patch cannot be laid.
int patchrun_check(PatchRun* run, std::int64_t shift);

// Lays every patch that patchrun_check accepted, in order, on run->image.
// Returns 1, or 0 after the message when one cannot be laid.
int patchrun_lay(PatchRun* run, std::int64_t shift);

// 1 when patch k is laid as an IPS patch (once patchrun_check has read it).
bool patchrun_is_ips(const PatchRun* run, int k);

// 1 when a patch of the run is laid as an IPS patch.
bool patchrun_has_ips(const PatchRun* run);

// The shift IPS patch k is laid at, in a run at shift: behind the copier
// header an earlier BPS or UPS patch was laid behind, the run works on the
// image behind it.
std::int64_t patchrun_shift(const PatchRun* run, int k, std::int64_t shift);

// What is wrong with an IPS patch, by ips_check's fault.
const char* patchrun_ips_fault(const PatchRun* run, int fault);

// Makes the result's buffer hold length bytes, and, with several patches,
// the marks cover them. Returns 1, or 0 when memory runs out.
int patchrun_room(PatchRun* run, std::uint64_t length);

// "NAME: TEXT" as cart_warn and cart_fail say it, unless the run is quiet;
// a warning is counted. patchrun_fail returns status; "Out of memory."
// marks the run starved.
void patchrun_warn(PatchRun* run, const char* name, const char* text);
void patchrun_note(const PatchRun* run, const char* name, const char* text);
int patchrun_fail(PatchRun* run, const char* name, const char* text, int status);

// "NAME: Writes other bytes where EARLIER wrote, first at OFFSET." for patch
// k writing another value over a byte an earlier one wrote, at clash; "NAME:
// Cuts off bytes EARLIER wrote, first at OFFSET." for patch k cutting the
// result below one, at cut. Warnings, counted.
void patchrun_clash(PatchRun* run, int k, std::int64_t shift, std::int64_t clash);
void patchrun_cut(PatchRun* run, int k, std::int64_t shift, std::int64_t cut);

#endif
