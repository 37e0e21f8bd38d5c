// SPDX-License-Identifier: Zlib
// ips.h -- IPS patches: read and write them one record at a time, and, in
// memory, check and lay whole patches on images and make the smallest patch
// between two images.
//
// The IPS format, as read and written here (numbers big-endian):
//
//   magic             5 bytes   "PATCH"
//   record: offset    3 bytes   target offset in the patched file
//   record: size      2 bytes   number of data bytes; 0 marks a run-length record
//   data record:      size bytes, placed at the offset
//   run-length:       2-byte count, then 1 value byte placed count times
//   end marker        3 bytes   "EOF"
//   truncation        3 bytes   optional: the length of the patched file
//
// A record whose offset bytes read "EOF" (0x454F46) is the end marker, so no
// record can have that offset.
//
// The stream calls (ips_open to ips_close) work on files and standard
// streams. The file name "-" stands for standard input (reading) or standard
// output (writing); both are used as binary streams. File names are UTF-8,
// on Windows too. Calling order: ips_open, then ips_read until it returns 0
// (read handle), or ips_write, ips_write_run and ips_truncate (write
// handle), then ips_close.
//
// The calls on whole patches in memory (ips_check to ips_diff, below) take
// the patch as bytes, and never touch a file.
//
// The header is C99 as well as C++, and the functions have C linkage, so that
// C programs and other languages' foreign-function interfaces can call them.

#ifndef CARTKIT_IPS_H
#define CARTKIT_IPS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "version.h"

#ifdef __cplusplus
// std::uint32_t and the rest, which C++ callers have had from this header.
#include <cstdint>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The version of this header, which is the package's (version.h).
#define IPS_VERSION_MAJOR CARTKIT_VERSION_MAJOR
#define IPS_VERSION_MINOR CARTKIT_VERSION_MINOR
#define IPS_VERSION_PATCH CARTKIT_VERSION_PATCH
#define IPS_VERSION CARTKIT_VERSION

// The library's version, "MAJOR.MINOR.PATCH".
const char* ips_version(void);

// The five bytes every patch begins with.
#define IPS_MAGIC "PATCH"
#define IPS_MAGIC_SIZE 5

// Largest number of bytes one record carries.
#define IPS_MAX_RECORD 65535u

// Bytes the reader keeps ahead of the caller.
#define IPS_READ_AHEAD 65536u

// Why a read handle stopped delivering records: the answer of ips_stop.
typedef enum IpsStop {
    IPS_READING = 0,       // it has not stopped: ips_read has not yet returned 0
    IPS_STOP_EOF,          // at the end marker "EOF"
    IPS_STOP_CUT,          // the patch ends inside a record (or inside "EOF")
    IPS_STOP_ZERO_RUN,     // at a run-length record with count 0
    IPS_STOP_NO_EOF,       // the patch ends after a whole record, without "EOF"
    IPS_STOP_READ_ERROR    // reading the stream failed: not an end of the patch
} IpsStop;

// The stream of records, through stdio (ips.c), from here to ips_close.

// A patch stream handle. Allocated by ips_open, released by ips_close; its
// fields are the module's own, and the calls below answer what callers ask.
typedef struct Ips Ips;

// The modes of ips_open.
#define IPS_READ 0
#define IPS_WRITE 1

// Opens filename for reading (IPS_READ) or writing (IPS_WRITE). A read handle
// checks that the stream begins with "PATCH"; a write handle creates or
// truncates the file and writes "PATCH" at once, and ips_close ends it with
// "EOF" (and the truncation field, if one was given). Any other mode opens a
// write handle that never appends "EOF" nor a truncation field: the caller
// writes the end of the patch itself.
// Returns the handle, or null when it cannot be allocated, the file cannot be
// opened, or (reading) the first five bytes are not "PATCH". A null result
// leaves nothing open or allocated, except that standard input stays open.
Ips* ips_open(const char* filename, int mode);

// Opens a read handle on fp, a binary stream that the caller opened and keeps:
// ips_close leaves it open. fp must not have been read yet, since the handle
// reads it unbuffered (its read-ahead is the buffer). Checks that the stream
// begins with "PATCH". Returns the handle, or null when it cannot be
// allocated or the first five bytes are not "PATCH"; ferror(fp) then tells
// a failed read from a stream that holds no patch.
Ips* ips_open_stream(FILE* fp);

// As ips_open_stream, for a stream whose first n bytes (at most
// IPS_READ_AHEAD) the caller has read already, to tell the format of what
// it holds: they are head, and the handle reads on from where fp stands.
Ips* ips_open_stream_after(FILE* fp, const unsigned char* head, size_t n);

// Reads the next record: its bytes into buffer (which must hold 65,535
// bytes; those past the record's may change too), its offset into *addr and
// its length into *size. Run-length records arrive expanded.
// Returns 1 for a data record, the count for a run-length record, and 0 at the
// end marker, at a run-length record with count 0, when the patch ends inside
// a record, or on a read error; ips_stop then tells which. *addr and *size
// are not to be used after 0.
// Every call after a 0 returns 0 again.
int ips_read(unsigned char* buffer, uint32_t* addr, unsigned* size, Ips* ips);

// Appends a data record of size bytes from buffer at offset addr.
// Returns 1 when the whole record (its five header bytes and its data) was
// written, else 0. A record the reader could not read back is refused with 0
// and nothing written: size 0 or over 65,535, addr over 0xFFFFFF, or addr
// 0x454F46, which reads as the end marker.
int ips_write(const unsigned char* buffer, uint32_t addr, unsigned size, Ips* ips);

// Appends a run-length record: count bytes of value at offset addr.
// Returns 1 when the whole record (eight bytes) was written, else 0. Refused
// with 0 and nothing written, as ips_write refuses: count 0 (which reads as
// the end of the patch) or over 65,535, addr over 0xFFFFFF, or addr 0x454F46.
int ips_write_run(unsigned char value, uint32_t addr, unsigned count, Ips* ips);

// Sets the truncation field that ips_close writes after "EOF": the patched
// file is to be size bytes long. A later call replaces an earlier one.
// Returns 1, or 0 (and nothing set) when size is over 0xFFFFFF or the handle
// does not write "EOF" (a read handle, or a mode other than IPS_WRITE).
int ips_truncate(uint32_t size, Ips* ips);

// Why ips_read returned 0, or IPS_READING while it has not. A caller that
// must not take a failed read for the end of a patch checks for
// IPS_STOP_READ_ERROR.
IpsStop ips_stop(const Ips* ips);

// 1 when the record that ips_read delivered last was a run-length record,
// with its value in *value; 0 for a data record (or none). A run of count 1
// and a data record of one byte deliver the same bytes; this tells them apart.
int ips_last_run(const Ips* ips, unsigned char* value);

// After IPS_STOP_EOF: reads everything that follows the end marker, to the
// end of the stream. Stores the number of those bytes in *count and the first
// three of them (as many as there are) in first; three bytes there are the
// truncation size some patchers append. Returns 1, or 0 on a read error or
// when the handle did not stop at the end marker.
int ips_trailing(Ips* ips, unsigned char first[3], uint64_t* count);

// After ips_trailing: 1 when the bytes after the end marker are whole
// records ending in "EOF" (with nothing or a truncation field after that):
// the patch's creator wrote a record at 0x454F46, which reads as the end
// marker, so the records after it belong to the patch (IPS_FAULT_RECORD_AT_EOF).
// Else 0.
int ips_trailing_records(const Ips* ips);

// 1 when name names the regular file that the handle reads or writes, through
// any path or link; the name "-" stands for standard output. Else 0. A caller
// that is about to replace name asks this first.
int ips_same_file(const Ips* ips, const char* name);

// Ends the use of the handle and releases it. An IPS_WRITE handle first
// appends "EOF", then the truncation field when ips_truncate set one. The stream is closed, except standard output, which is flushed, and
// the caller's stream of ips_open_stream.
// Returns 1 when everything the handle wrote reached the stream ("PATCH",
// every record, "EOF" and the final flush or close), or, for a read handle,
// when the stream closed cleanly and no read failed; 0 otherwise. A null handle is ignored and
// gives 1.
int ips_close(Ips* ips);
// (The stream of records ends here.)

// ---------------------------------------------------------------------------
// Whole patches and images in memory: laying a patch on an image, and making
// the smallest patch between two images.
//
// A patch in memory is read as ips_read reads a stream. It is laid as the
// common patchers lay one:
//   - records are written in order, so a later one overwrites an earlier one;
//   - bytes written past the end of the image lengthen it, and the gap
//     between the old end and such a record is zero-filled;
//   - E is the largest offset + size of any record (0 for a patch of none);
//   - a truncation field is a 3-byte value T (big-endian) directly after
//     "EOF", with nothing after it;
//   - the result is max(E, image length) bytes long, or with a truncation
//     field max(min(E, T), min(image length, T)): a truncation never
//     lengthens the image, and records past T are cut off.
// A shift, where a call takes one, is added to every record offset and to
// the truncation.

// Bytes a patch can reach: a record of 65,535 bytes at the last offset.
#define IPS_REACH (0x1000000u + 0xFFFFu)

// Why a patch in memory cannot be laid: the fault of ips_check. A later
// version may add faults at the end; ips_fault_name names each. Each is one
// of patch.h's PatchFault too, which patch_check reports for an IPS patch
// (IPS_FAULT_MAGIC is PATCH_FAULT_NOT_IPS, which patch_check, telling the
// format by the first bytes, calls PATCH_FAULT_FORMAT).
typedef enum IpsFault {
    IPS_FAULT_NONE = 0,    // it can be laid
    IPS_FAULT_MAGIC,       // it does not begin with "PATCH"
    IPS_FAULT_CUT,         // it ends inside a record or inside "EOF", or is a piece of "PATCH" (empty too)
    IPS_FAULT_NO_EOF,      // it ends after a whole record, without "EOF"
    IPS_FAULT_ZERO_RUN,    // it holds a run-length record of count 0
    IPS_FAULT_SHIFT,       // shifted, a record offset or the truncation lies below 0 or past 0xFFFFFF
    IPS_FAULT_RECORD_AT_EOF // whole records ending in "EOF" follow the end marker: a record at 0x454F46
} IpsFault;

// The text of a fault, one short sentence ("Patch cut short."), for a
// program's message: patch_fault_name's for the same fault; "Unknown
// fault." for a value that is no IpsFault.
const char* ips_fault_name(int fault);

// The fault that a read handle's stop is, as ips_check would name it:
// IPS_FAULT_NONE for IPS_READING and IPS_STOP_EOF, and -1 for
// IPS_STOP_READ_ERROR, which is no fault of the patch.
int ips_stop_fault(IpsStop stop);

// What ips_check tells of a patch in memory. Offsets are shifted.
typedef struct IpsFacts {
    int fault;                  // an IpsFault
    uint64_t records;      // records before the end marker (before the fault)
    uint32_t end;          // E: the largest offset + size, 0 with no records
    int truncates;              // 1 when a truncation field follows "EOF"
    uint32_t truncate_to;  // its value T, when it does
    uint64_t trailing;     // bytes after "EOF" that are no truncation field (0 for none)
} IpsFacts;

// Reads the patch of size bytes at patch, shifted by shift, into *facts.
// Returns 1 when it can be laid (facts->fault is IPS_FAULT_NONE), else 0.
// Bytes after the end marker are a truncation field (three of them), or
// trailing bytes that laying ignores; but when they are themselves whole
// records ending in "EOF", the patch was written by a creator that put a
// record at 0x454F46, which reads as the end marker, and it is refused
// (IPS_FAULT_RECORD_AT_EOF): laid, the image would get only part of it.
int ips_check(const unsigned char* patch, size_t size, int64_t shift, IpsFacts* facts);

// The length of the result of laying a patch with these facts on an image of
// image_size bytes, by the rules above.
uint64_t ips_laid_size(const IpsFacts* facts, uint64_t image_size);

// Lays a patch that ips_check accepted with the same shift (facts are its
// answer) on the image of image_size bytes at image, in place. The buffer
// must hold ips_laid_size(facts, image_size) bytes; the result is that long.
// marks is null, or a bitmap of (IPS_REACH + 7) / 8 bytes (offset k is bit
// k % 8 of byte k / 8) of the bytes that earlier patches wrote: then *clash
// is set to the lowest offset where this patch writes another value over
// such a byte, or -1 when it writes none, and afterwards the bytes this
// patch wrote are marked too (and those a truncation cut off forgotten).
// Returns 1 when the result differs from the image (in length, or in a byte
// as a record wrote it), 0 when the patch changes nothing.
int ips_lay(const unsigned char* patch, size_t size, int64_t shift, const IpsFacts* facts,
            unsigned char* image, size_t image_size, unsigned char* marks, int64_t* clash);

// Where a walk of windows in ascending order (ips_lay_window) stands in a
// patch: zeroed before the first window. next may be set back to 0, order
// kept, to start a new walk anywhere.
typedef struct IpsWindows {
    size_t next;    // the first record that may reach the next window (0: the patch's first)
    int order;      // 1: the records' offsets ascend, -1: they do not, 0: not known yet
} IpsWindows;

// Lays the same patch on a window of the result instead of the whole: window
// holds the n bytes from offset lo of the image (image_size bytes; what lies
// in the window past its end does not matter), and afterwards holds those
// of the result, as ips_lay would leave them, as far as the result reaches.
// Laying the windows one after another gives the result in pieces without
// holding it whole. walk is null (every record is read), or the state of a
// walk of windows each at or past the end of the one before, which then
// reads only the records that can reach the window. Returns 1 when a record
// wrote another value over a byte of the window, else 0 (the change of
// length is the caller's to see, from ips_laid_size).
int ips_lay_window(const unsigned char* patch, size_t size, int64_t shift, const IpsFacts* facts,
                   size_t image_size, unsigned char* window, uint64_t lo, size_t n, IpsWindows* walk);

// 1 when a record of the patch (accepted by ips_check), shifted by shift,
// covers the byte at offset, else 0.
int ips_covers(const unsigned char* patch, size_t size, int64_t shift, uint64_t offset);

// 1 when a record of the patch (accepted by ips_check), shifted by shift,
// covers a byte of [lo, hi), else 0.
int ips_covers_range(const unsigned char* patch, size_t size, int64_t shift, uint64_t lo, uint64_t hi);

// The bytes the records of the patch (accepted by ips_check), shifted by
// shift, write at each of count offsets (in ascending order), in one walk
// over the patch: where a record covers offsets[k], values[k] is set to the
// value the last such record writes and covered[k] to 1; elsewhere both
// stay as they were. Returns the number of offsets covered.
size_t ips_values_at(const unsigned char* patch, size_t size, int64_t shift, const uint64_t* offsets,
                     size_t count, unsigned char* values, unsigned char* covered);

// The name ips_covers had in version 1.0, kept for its callers.
int ips_writes(const unsigned char* patch, size_t size, int64_t shift, uint64_t offset);

// Copies the bytes of the image (image_size bytes at image) that the records
// of a patch accepted by ips_check, shifted by shift, cover, as far as they
// lie inside it, to saved, one record after another; with saved null, only
// counts them. Returns their number. Saved before patches are laid, they
// undo them (ips_restore).
uint64_t ips_save(const unsigned char* patch, size_t size, int64_t shift, const unsigned char* image,
                  size_t image_size, unsigned char* saved);

// Puts the bytes that ips_save saved for the same patch, shift and
// image_size back where they came from. Since they all come from the image
// before any patch was laid, the patches' saves may be put back in any
// order; the image's first image_size bytes are then as they were.
void ips_restore(const unsigned char* patch, size_t size, int64_t shift, unsigned char* image,
                 size_t image_size, const unsigned char* saved);

// The longest image a patch can make: offsets reach 0xFFFFFF.
#define IPS_MAX_IMAGE 0x1000000u

// Makes the smallest patch that turns original into modified, of all the
// patches that write each byte at most once: every byte that differs, or
// lies past the end of original, is written; a shorter modified gets the
// truncation field. No record starts at 0x454F46. Identical images give
// "PATCHEOF". On success *patch points to the patch (from malloc: release
// it with free) and *patch_size holds its length.
// Returns 1 on success; 0 when modified cannot be expressed (longer than
// IPS_MAX_IMAGE, or that long and shorter than original, whose length the
// truncation field cannot hold); -1 when memory runs out. *patch is null
// unless it returns 1.
int ips_diff(const unsigned char* original, size_t original_size, const unsigned char* modified,
             size_t modified_size, unsigned char** patch, size_t* patch_size);

#ifdef __cplusplus
}
#endif

#endif
