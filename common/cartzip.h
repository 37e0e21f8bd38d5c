// SPDX-License-Identifier: Zlib
// cartzip.h -- inputs read from inside a zip archive: an image or a patch
// given as ARCHIVE.zip (the one entry, or the only one that fits) or as
// ARCHIVE.zip/PATH/IN/ZIP (that entry), inflated whole into memory, its
// CRC-32 checked. cart_load and cart_load_view call it for such names, so
// that every program that loads an input whole takes them; the programs that
// stream an input (romgap, romsum, patchinfo, patchconv) ask for them here.
//
// The archive is read stored or deflated (zlib inflates; a build without
// zlib, such as the web build, refuses every archive in one line), ZIP64
// included. Every offset and size the archive gives is bounded by the file
// before it is used.

#ifndef CARTKIT_CARTZIP_H
#define CARTKIT_CARTZIP_H

#include <cstddef>

#include "cartio.h"
#include <cartkit/patch.h>

// The first bytes of every format's patch, each ended by a zero byte, as
// cart_load and cartzip_load take them: what rompatch reads whole, and how a
// patch is told in an archive.
#define CARTZIP_HEAD(NAME, name, magic) magic "\0"
constexpr char CARTZIP_PATCH_HEADS[] = PATCH_FORMATS(CARTZIP_HEAD);
#undef CARTZIP_HEAD

// 1 when name is read from a zip archive: an existing regular file whose
// name ends in ".zip" (any case), or such a file followed by "/" (or "\\" on
// Windows) and the path of an entry in it. Else 0: the name is read as it is.
int cartzip_named(const char* name);

// Loads the entry name gives (cartzip_named) whole into *data (released with
// std::free; never null on success) and its length into *size, up to limit
// bytes. Without an entry named, the archive's only entry is taken, or else
// the only one that fits: with head (cart_load's: the first bytes, or several
// each ended by a zero byte), a patch that begins with one of them; without,
// an image, by its extension and the cartridge header its bytes show.
// Returns 1; or 0 after one line on standard error (the input's own message,
// "NAME: Damaged zip archive.", "NAME: Wrong CRC-32 in the zip archive.",
// "NAME: Encrypted zip archive.", "NAME: Split zip archive.", "NAME:
// Unsupported compression method in the zip archive.", "NAME: No such entry
// in the zip archive.", "NAME: No image in the zip archive." or "... No patch
// ...", "NAME: Several images in the zip archive: A B; name one as
// NAME/A." (or patches), "NAME: " and too_large, "NAME: Read error.",
// "PROGRAM: Out of memory.", or in a build without zlib "NAME: Zip archives
// are not supported in this build."), with *data null.
int cartzip_load(const char* program, const char* name, std::size_t limit, const char* too_large,
                 unsigned char** data, std::size_t* size, const unsigned char* head = nullptr,
                 std::size_t head_size = 0);

// The name an input goes by, for a program that names what it makes after
// it, into named (room bytes): name itself, or, for a whole zip archive, the
// entry cartzip_load would take, as ARCHIVE.zip/PATH/IN/ZIP. Returns 1; 0
// after cartzip_load's one line; -1, with nothing said, when the name does
// not fit.
int cartzip_entry_name(const char* program, const char* name, std::size_t limit, const unsigned char* head,
                       std::size_t head_size, char* named, std::size_t room);

// For a program that reads its input as a stream: when name is read from a
// zip archive (cartzip_named), loads the entry as cartzip_load does and opens
// *in on a temporary file that holds it (in->file a regular file of its
// size), which cart_input_close closes and the system removes. Returns 1
// with in open, 0 after cartzip_load's one line (nothing open), or -1 when
// name is no zip archive (in untouched).
int cartzip_input_open(CartInput* in, const char* program, const char* name, std::size_t limit,
                       const char* too_large, const unsigned char* head, std::size_t head_size);

// The paths of the files the archive name holds (folders left out), in the
// order of its central directory, each ended by a zero byte, into *paths
// (released with std::free; never null on success), and how many into
// *count, so that each can be loaded as name/PATH. Returns 1; or 0 after one
// line on standard error, as cartzip_load says it.
int cartzip_list(const char* program, const char* name, char** paths, std::size_t* count);

// 1 when the len bytes of name end in "." and one of the count extensions
// (in small letters; the name's in any case).
int cartzip_ends_in(const char* name, std::size_t len, const char* const* extensions, std::size_t count);

// 1 when the len bytes of name end in an image's extension (".sfc", ".smc"
// and the copiers' own, any case): how an image is told in an archive.
int cartzip_image_named(const char* name, std::size_t len);

// The archive that name reads from, for the name of an entry in one
// (ARCHIVE.zip/PATH): copies ARCHIVE.zip into archive (room bytes) and
// returns 1; else 0 (name itself is the file, or it is too long).
int cartzip_archive(const char* name, char* archive, std::size_t room);

#endif
