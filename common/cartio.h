// SPDX-License-Identifier: Zlib
// cartio.h -- what every program of the package needs from the system: its
// arguments and standard streams, opening files by name, telling files apart,
// one-line messages, and replacing an output file only once it is complete.
// cartio.cpp holds the start, the streams, seeking and the file facts;
// cartin.cpp the inputs; cartout.cpp the outputs; cartmsg.cpp the messages.
//
// File names are UTF-8 (on Windows, the arguments are converted from the
// system's UTF-16 by cart_start, and names are converted back when a file is
// opened, by the library's own calls in cartsys.h), so a name prints as the
// same bytes on every system.

#ifndef CARTKIT_CARTIO_H
#define CARTKIT_CARTIO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "cartsys.h"

// Sets up a program. Elsewhere than on Windows, opens the null device on each
// standard descriptor that was closed at start (as <&-, >&- or 2>&- leave
// them), so that no file the program opens takes its number; it is opened
// for the other direction, so that using the stream still fails as it did.
// On Windows, makes the standard streams binary (a line ends in one line
// feed, 0x1A is a byte like any other) and replaces *argv by the arguments in
// UTF-8, unpaired surrogates included (as WTF-8), so that every name Windows
// can hold reaches cartsys_fopen intact.
void cart_start(int* argc, char*** argv);

// What a message is. Every line a program writes to standard error is one
// of these kinds, said before it is written (cart_kind), so that the page is
// handed each line with its kind and never judges a message by its words;
// the bytes on standard error are the same whatever the kind.
enum CartKind {
    CART_KIND_ERROR,    // the program fails (a refusal, an error): exits other than 0
    CART_KIND_WARNING,  // something is likely wrong; rompatch --strict fails on one
    CART_KIND_NOTE,     // what the program did, or could do, that the user may not expect
};

// The lines written to standard error from here up to the next call are of
// kind. The calls below say it; a message written in pieces (names cleaned
// as they go out) calls it first. In the web module it hands the kind to the
// page (web/cartkit.cpp); elsewhere it does nothing.
void cart_kind(CartKind kind);

// Writes a message of kind to standard error as std::printf formats it,
// format holding the whole line and its line feed: for a message whose names
// must not be cut short, as a buffer of fixed size would.
void cart_say(CartKind kind, const char* format, ...)
#if defined(__GNUC__) && !defined(_WIN32)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Prints "NAME: TEXT" and a line feed to standard error. Returns status, so
// that a program can end with return cart_fail(name, text, 1).
int cart_fail(const char* name, const char* text, int status = 1);

// Prints "NAME: TEXT" and a line feed to standard error for a warning: the
// program goes on.
void cart_warn(const char* name, const char* text);

// The same for a note.
void cart_note(const char* name, const char* text);

// Writes text up to its first zero byte, at most max bytes, to fp, with the
// bytes 0x01 to 0x1F and 0x7F as ".", so that a name or a title can never
// break or forge a line of a report; every other byte goes out raw.
void cart_put_clean(std::FILE* fp, const char* text, std::size_t max);

// How cart_put_escaped writes text for a report that a program of another
// kind reads.
enum CartEscape {
    // JSON string content: '"' and '\\' escaped, line feed and tab as \n and
    // \t, other control bytes as \uXXXX, a byte that starts no UTF-8
    // sequence as U+FFFD.
    CART_ESCAPE_JSON,
    // XML character data: markup characters as entities, control bytes
    // (which XML cannot hold) as ".", the noncharacters U+FFFE and U+FFFF
    // and a byte that starts no UTF-8 sequence as U+FFFD, but bytes A1 to DF
    // as the JIS X 0201 katakana that cartridge titles use.
    CART_ESCAPE_XML,
};

// Writes the len bytes of text to fp as UTF-8, escaped as how says; every
// well-formed sequence goes out as it is.
void cart_put_escaped(std::FILE* fp, const char* text, std::size_t len, CartEscape how);

// The library's system calls (cartsys.h) are the programs' too: opening a
// file by its UTF-8 name (cartsys_fopen), making a standard stream binary
// (cartsys_binary), telling two streams, or a stream and a name, apart
// (cartsys_same_file, cartsys_same_file_named), and the UTF-8 walk under
// cart_put_escaped and the Windows names (cartsys_utf8_length).
//
// (The module keeps to the C library, so that a program that needs no more
// loads no C++ runtime, libstdc++ or libgcc_s: it costs a millisecond at
// every start. gapmap, which holds its listing in the standard containers,
// loads libstdc++.)

// Moves fp to byte offset of the file, past 2 GiB too. Returns 1, or 0 when
// the file cannot seek.
int cart_seek(std::FILE* fp, std::int64_t offset);

// Reads n bytes at byte offset at of the file from (a std::FILE*), as the
// cartridge module's sources read (SnesSource). Returns 1, or 0 when they
// cannot be read.
int cart_read_at(void* from, std::int64_t at, unsigned char* bytes, std::size_t n);

// An image taken a piece at a time from its start: read from a file
// straight from the system (cart_read) into one page-aligned buffer, or
// handed out of memory where it already lies.
struct CartPieces {
    std::FILE* fp;               // the file, or null
    const unsigned char* data;   // else the image in memory
    unsigned char* buf;          // a file's piece
    std::size_t piece;           // the most bytes a piece holds
    std::int64_t size;           // the image's
    std::int64_t done;           // bytes handed out so far
};

// Sets p up for size bytes of fp (data null) or of data (fp null), in
// pieces of piece bytes. Returns 1, or 0 when there is no memory for the
// buffer.
int cart_pieces_open(CartPieces* p, std::FILE* fp, const unsigned char* data, std::int64_t size,
                     std::size_t piece);

// The next piece, in *bytes: returns its length, 0 once the whole image has
// been handed out, or -1 when the file cannot be read (or rewound to its
// start, before the first piece) or delivers fewer bytes than its size.
long cart_pieces_next(CartPieces* p, const unsigned char** bytes);

// Releases the buffer; the file stays open.
void cart_pieces_close(CartPieces* p);

// What the system says of an open stream or a name.
struct CartFile {
    bool exists;          // the name can be looked up (for a stream: always)
    bool regular;         // a regular file
    bool directory;       // a directory
    bool pipe;            // a pipe or FIFO
    bool device;          // a character or block device (a terminal, /dev/zero, NUL)
    std::int64_t size;    // bytes, for a regular file
};

// An input, opened by name the same way by every program.
//
// What an input may be besides a regular file, for cart_input_open's take.
constexpr unsigned CART_INPUT_STDIN = 1;   // the name "-" is standard input
constexpr unsigned CART_INPUT_PIPE = 2;    // a pipe or FIFO
constexpr unsigned CART_INPUT_DEVICE = 4;  // a character or block device
constexpr unsigned CART_INPUT_TERMINAL = 8;  // a terminal, but no other device (none that never ends)
constexpr unsigned CART_INPUT_SAY_DIRECTORY = 16;  // a directory is "Is a directory.", not "File not found"

// Why an input could not be opened.
enum CartInputError {
    CART_INPUT_OK,
    CART_INPUT_NOT_FOUND,    // no such file, or a directory: "File not found"
    CART_INPUT_DENIED,       // it exists, but may not be read: "Permission denied."
    CART_INPUT_NOT_REGULAR,  // a pipe or device that take leaves out: "Not a regular file."
    CART_INPUT_DIRECTORY,    // a directory, with CART_INPUT_SAY_DIRECTORY: "Is a directory."
};

struct CartInput {
    std::FILE* fp;          // the stream to read (binary), or null
    bool standard;          // fp is standard input, which cart_input_close leaves open
    CartFile file;          // what the system says of it
    CartInputError error;   // why fp is null
    const char* message;    // the text for "NAME: TEXT", when fp is null
};

// Opens the input name for reading. Regular files are always taken; take
// adds the CART_INPUT_ kinds above. A FIFO or device that take leaves out is
// refused before it is opened, since opening a FIFO waits for a writer.
// Returns 1 with in->fp open and in->file filled, or 0 with nothing left open
// and in->error and in->message set.
int cart_input_open(CartInput* in, const char* name, unsigned take);

// What cart_input_read_all says.
enum CartRead {
    CART_READ_OK,
    CART_READ_ERROR,      // reading failed
    CART_READ_TOO_LARGE,  // the input holds more than the limit
    CART_READ_NO_MEMORY,  // no memory for what it holds
};

// Reads the input from where it stands to its end, a file or a pipe alike,
// into one buffer that *data then holds (never null after CART_READ_OK, even
// for no bytes; the caller releases it with std::free), with its length in
// *size. Reads no more than limit + 1 bytes (limit is less than SIZE_MAX),
// and knows a regular file that is too large without reading it. With head
// (head_size bytes, at most 16; or several heads in them, each ended by a
// zero byte), reads those first: an input that begins with none of them (or
// ends before one is all there) gives CART_READ_OK
// with just the bytes read, so that the caller refuses it in its own words
// without having read, or made room for, the rest. After anything but
// CART_READ_OK, *data is null.
CartRead cart_input_read_all(CartInput* in, std::size_t limit, unsigned char** data, std::size_t* size,
                             const unsigned char* head = nullptr, std::size_t head_size = 0);

// Closes the input's stream, except standard input.
void cart_input_close(CartInput* in);

// An output file that replaces its old content only when it is complete.
//
// For a regular file, or a name that does not exist yet, the new content goes
// to a new temporary file in the same directory, which cart_output_commit
// renames over the name (over the file a symbolic link names, so the link
// stays a link) and cart_output_abort removes; until then the old file stays
// as it was, and of concurrent runs on one name the last to commit wins whole.
// The replacement keeps the old file's permissions, and its owner and group
// where the system lets the user give them.
// A file with several hard links is not replaced but written into, once its
// new content is complete in the temporary file and the room for it is
// taken on the disk (a disk too full for it fails the commit with the file
// untouched), so that every name shows the new content; that last step is
// not atomic: a device failing during it (or a concurrent run, or a full
// disk on a file system that cannot reserve room) can leave the file part
// old, part new.
// The temporary file is named ".NAME.cartkit-PID-N.tmp" beside NAME, and is
// removed when a signal that can be caught ends the program; one left behind
// (by SIGKILL, or a crash of the system) can be told by that name.
// The name "-" is standard output; it, devices, FIFOs and terminals are written
// directly.
// The longest path an output may have, its terminating zero included.
constexpr std::size_t CART_PATH = 4096;

struct CartOutput {
    std::FILE* fp;          // where to write the content
    bool direct;            // fp is the output itself (standard output, a device)
    bool in_place;          // commit writes the content into target (it has other links)
    char target[CART_PATH]; // the file that commit replaces
    char temp[CART_PATH];   // the temporary file, empty when direct
};

// Opens the output name. Returns the stream to write, or null (with nothing
// made or changed) when the output cannot be written: an existing file its
// user may not write, a directory, or a folder where no file can be made.
std::FILE* cart_output_open(CartOutput* out, const char* name);

// Writes n bytes to the output after what was written before, straight to
// the system, past the stream's buffer (for large pieces, which the buffer
// would only split). Returns 1, or 0 when they could not all be written.
int cart_output_write(CartOutput* out, const unsigned char* data, std::size_t n);

// 1 when cart_output_open would write name through a temporary file (an
// existing regular file, through a symbolic link too, or a name that does
// not exist yet), so that an output written before the last checks can still
// be abandoned with nothing changed; 0 for standard output, devices, FIFOs,
// a link to nothing, or what cannot be looked up.
int cart_output_replaceable(const char* name);

// Completes the output: flushes and closes the stream (standard output is
// flushed only) and renames the temporary file over the target. Returns 1,
// or 0 when a write, the close or the rename failed; the temporary file is
// then removed and the old output left as it was.
int cart_output_commit(CartOutput* out);

// Abandons the output: closes the stream and removes the temporary file, so
// the old output stays as it was. What was written to a direct output stays.
void cart_output_abort(CartOutput* out);

// Whole files, for the programs that work on an image or a patch in memory.
//
// Reads the input name (a file, a pipe, a terminal, or "-" for standard
// input; a directory is "Is a directory.", and another device, which may
// never end, "Not a regular file.")
// whole into *data (released with std::free) and its length into *size, up
// to limit bytes. Returns 1; or 0 after the one line a program gives: the
// input's own message ("NAME: File not found" and the like), "NAME: Read
// error.", "NAME: " and too_large when it holds more than limit, or
// "PROGRAM: Out of memory.". *data is null unless it returns 1. head and
// head_size are cart_input_read_all's: the bytes the input must begin with
// for the rest to be read (or several such, each ended by a zero byte: any
// of them). A zip archive, or an entry of one, is read by cartzip_load
// (cartzip.h), with its messages: an image without head, a patch with it.
int cart_load(const char* program, const char* name, std::size_t limit, const char* too_large,
              unsigned char** data, std::size_t* size, const unsigned char* head = nullptr,
              std::size_t head_size = 0);

// An input held whole for reading only: a regular file of a MiB or more is
// mapped (elsewhere than on Windows and the web), which costs neither a
// copy nor fresh memory, and anything else read as cart_load reads it. A
// mapped file that another process cuts short meanwhile ends the program
// with SIGBUS rather than a read error.
struct CartView {
    const unsigned char* data;   // size bytes (never null once loaded)
    std::size_t size;
    void* map;                   // the mapping, or null
    unsigned char* buffer;       // what was read, or null
};

// cart_load's reading into a view: the same messages, the same returns.
int cart_load_view(const char* program, const char* name, std::size_t limit, const char* too_large, CartView* view,
                   const unsigned char* head = nullptr, std::size_t head_size = 0);

// Releases what cart_load_view holds; an empty view (all null) is ignored.
void cart_view_release(CartView* view);

// Writes size bytes to the output name through a CartOutput, so that a file
// is replaced only once complete. Returns 1, or 0 after "NAME: Can't open
// for write." or "NAME: Write error.".
int cart_save(const char* name, const unsigned char* data, std::size_t size);

// 1 when output names the regular file that the input name reads ("-":
// standard input; for an entry of a zip archive, ARCHIVE.zip/PATH, the
// archive), through any path or link, or, when output is "-", the file that
// standard output was opened on; else 0, also when output does not exist.
// A program that writes something else than its
// input asks this before replacing output, which would lose the input.
int cart_same_input(const char* input, const char* output);

#endif
