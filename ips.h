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
//
// Calling order: ips_open, then ips_read until it returns 0 (read handle) or
// ips_write once per record (write handle), then ips_close.

#ifndef CARTKIT_IPS_H
#define CARTKIT_IPS_H

#include <cstdint>
#include <cstdio>

// Largest number of bytes one record carries.
constexpr unsigned IPS_MAX_RECORD = 65535;

// Bytes the reader keeps ahead of the caller.
constexpr unsigned IPS_READ_AHEAD = 65536;

// A patch stream handle. Allocated by ips_open, released by ips_close; the
// fields are the module's own.
struct Ips {
    int mode;              // 0 reads; any other value writes (1 also ends with "EOF")
    std::FILE* fp;         // the stream; standard output is never closed here
    bool is_stdout;        // fp is standard output, chosen by "-"
    bool failed;           // a write to fp failed (write handle)
    bool done;             // the reader has returned 0 (read handle)
    unsigned pos, len;     // unread bytes in ahead[pos .. len)
    unsigned char ahead[IPS_READ_AHEAD];
};

// Opens filename for reading (mode 0) or writing (any other mode; callers pass
// 1). A read handle checks that the stream begins with "PATCH"; a write handle
// creates or truncates the file and writes "PATCH" at once.
// Returns the handle, or null when it cannot be allocated, the file cannot be
// opened, or (reading) the first five bytes are not "PATCH". A null result
// leaves nothing open or allocated, except that standard input stays open.
Ips* ips_open(const char* filename, int mode);

// Reads the next record: its bytes into buffer (which must hold 65,535
// bytes; those past the record's may change too), its offset into *addr and
// its length into *size. Run-length records arrive expanded.
// Returns 1 for a data record, the count for a run-length record, and 0 at the
// end marker, at a run-length record with count 0, when the patch ends inside
// a record, or on a read error. *addr and *size are not to be used after 0.
// Every call after a 0 returns 0 again.
int ips_read(unsigned char* buffer, std::uint32_t* addr, unsigned* size, Ips* ips);

// Appends a data record of size bytes from buffer at offset addr.
// Returns 1 when the whole record (its five header bytes and its data) was
// written, else 0. A record the reader could not read back is refused with 0
// and nothing written: size 0 or over 65,535, addr over 0xFFFFFF, or addr
// 0x454F46, which reads as the end marker.
int ips_write(const unsigned char* buffer, std::uint32_t addr, unsigned size, Ips* ips);

// Ends the use of the handle and releases it. A mode 1 handle first appends
// "EOF". The stream is closed, except standard output, which is flushed.
// Returns 1 when everything the handle wrote reached the stream ("PATCH",
// every record, "EOF" and the final flush or close), or, for a read handle,
// when the stream closed cleanly; 0 otherwise. A null handle is ignored and
// gives 1.
int ips_close(Ips* ips);

#endif
