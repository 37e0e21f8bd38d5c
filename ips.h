// ips.h -- read and write IPS patches one record at a time.
//
// The IPS format, as read and written here (numbers big-endian):
//
//   magic             5 bytes   "PATCH"
//   record: offset    3 bytes   target offset in the patched file
//   record: size      2 bytes   number of data bytes; 0 marks a run-length record
//   data record:      size bytes, placed at the offset
//   run-length:       2-byte count, then 1 value byte placed count times
//   end marker        3 bytes   "EOF"
//
// A record whose offset bytes read "EOF" (0x454F46) is the end marker, so no
// record can have that offset. The file name "-" stands for standard input
// (reading) or standard output (writing); both are used as binary streams.
// File names are UTF-8, on Windows too.
//
// Calling order: ips_open, then ips_read until it returns 0 (read handle) or
// ips_write once per record (write handle), then ips_close.
//
// The header is C99 as well as C++, and the functions have C linkage, so that
// C programs and other languages' foreign-function interfaces can call them.

#ifndef CARTKIT_IPS_H
#define CARTKIT_IPS_H

#include <stdint.h>
#include <stdio.h>
#ifdef __cplusplus
// std::uint32_t and the rest, which C++ callers have had from this header.
#include <cstdint>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Largest number of bytes one record carries.
#define IPS_MAX_RECORD 65535u

// Bytes the reader keeps ahead of the caller.
#define IPS_READ_AHEAD 65536u

// A patch stream handle. Allocated by ips_open, released by ips_close; its
// fields are the module's own, and the calls below answer what callers ask.
typedef struct Ips Ips;

// Why a read handle stopped delivering records: the answer of ips_stop.
typedef enum IpsStop {
    IPS_READING = 0,       // it has not stopped: ips_read has not yet returned 0
    IPS_STOP_EOF,          // at the end marker "EOF"
    IPS_STOP_CUT,          // the patch ends inside a record (or inside "EOF")
    IPS_STOP_ZERO_RUN,     // at a run-length record with count 0
    IPS_STOP_NO_EOF,       // the patch ends after a whole record, without "EOF"
    IPS_STOP_READ_ERROR    // reading the stream failed: not an end of the patch
} IpsStop;

// Opens filename for reading (mode 0) or writing (any other mode; callers pass
// 1). A read handle checks that the stream begins with "PATCH"; a write handle
// creates or truncates the file and writes "PATCH" at once.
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

// 1 when name names the regular file that the handle reads or writes, through
// any path or link; the name "-" stands for standard output. Else 0. A caller
// that is about to replace name asks this first.
int ips_same_file(const Ips* ips, const char* name);

// Ends the use of the handle and releases it. A mode 1 handle first appends
// "EOF". The stream is closed, except standard output, which is flushed, and
// the caller's stream of ips_open_stream.
// Returns 1 when everything the handle wrote reached the stream ("PATCH",
// every record, "EOF" and the final flush or close), or, for a read handle,
// when the stream closed cleanly and no read failed; 0 otherwise. A null handle is ignored and
// gives 1.
int ips_close(Ips* ips);

#ifdef __cplusplus
}
#endif

#endif
