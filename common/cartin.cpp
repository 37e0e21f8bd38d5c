// SPDX-License-Identifier: Zlib
// cartin.cpp -- the inputs (cartio.h): opening one by name the same way in
// every program, reading it whole or a piece at a time straight from the
// system, and whole files loaded or mapped for reading.

#include "cartio.h"
#include "cartfile.h"
#include "cartzip.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <malloc.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

// A buffer of n bytes that begins on a page boundary, or null. The system
// copies file data into such a buffer with less work than into one from
// malloc. Release it with cart_free_pages.
static void* cart_alloc_pages(std::size_t n);
static void cart_free_pages(void* p);

// Reads up to n bytes of fp into buf straight from the system, from the
// file's position as the system keeps it, past the stream's own buffer (so
// use it from where nothing was read through the stream). Returns the
// number of bytes read: n, or fewer at the end of the file or when reading
// failed, which then sets *failed. On Windows this is fread.
static std::size_t cart_read(std::FILE* fp, void* buf, std::size_t n, bool* failed);

// Reads the next n bytes of p's file, at p->done, into p->buf. Returns
// false when they cannot all be read.
static bool cart_read_piece(CartPieces* p, std::size_t n);

#ifdef _WIN32

// ---------------------------------------------------------------------------
// Windows

static void* cart_alloc_pages(std::size_t n)
{
    return _aligned_malloc(n, 4096);
}

static void cart_free_pages(void* p)
{
    _aligned_free(p);
}

static std::size_t cart_read(std::FILE* fp, void* buf, std::size_t n, bool* failed)
{
    const std::size_t got = std::fread(buf, 1, n, fp);
    if (got < n && std::ferror(fp))
        *failed = true;
    return got;
}

// Windows refuses to open a directory as a file with EACCES, and its stat
// finds no directory named with a separator at the end.
static bool cart_denied_directory(const char* name)
{
    const DWORD attributes = GetFileAttributesW(cart_wide(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// From where the first piece begins on, in turn (the stream's position,
// which the reads before may have left anywhere, is the system's here).
static bool cart_read_piece(CartPieces* p, std::size_t n)
{
    bool failed = false;
    return (p->done != p->from || cart_seek(p->fp, p->from)) && cart_read(p->fp, p->buf, n, &failed) == n;
}

#else

// ---------------------------------------------------------------------------
// POSIX

static void* cart_alloc_pages(std::size_t n)
{
    void* p = nullptr;
    const long page = sysconf(_SC_PAGESIZE);
    return posix_memalign(&p, page > 0 ? static_cast<std::size_t>(page) : 4096, n) == 0 ? p : nullptr;
}

static void cart_free_pages(void* p)
{
    std::free(p);
}

static std::size_t cart_read(std::FILE* fp, void* buf, std::size_t n, bool* failed)
{
    std::size_t got = 0;
    while (got < n) {
        const ssize_t k = read(fileno(fp), static_cast<unsigned char*>(buf) + got, n - got);
        if (k > 0) {
            got += static_cast<std::size_t>(k);
        } else if (k == 0) {
            break;
        } else if (errno != EINTR) {
            *failed = true;
            break;
        }
    }
    return got;
}

static bool cart_denied_directory(const char*)
{
    return false;
}

// At the piece's offset, past the stream's position and buffer.
static bool cart_read_piece(CartPieces* p, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        const ssize_t k = pread(fileno(p->fp), p->buf + got, n - got, static_cast<off_t>(p->done) + static_cast<off_t>(got));
        if (k > 0)
            got += static_cast<std::size_t>(k);
        else if (k == 0 || errno != EINTR)
            return false;
    }
    return true;
}

#endif

// Asks for large pages under a buffer of n bytes that a whole image is about
// to be read into: the system then maps it a few faults at a time instead of
// one a 4 KiB page, which for 16 MiB costs more than the read itself.
static void cart_large_pages(void* buf, std::size_t n)
{
#ifdef MADV_HUGEPAGE
    constexpr std::size_t large = std::size_t{4} << 20, page = 4096;
    if (!buf || n < large)
        return;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(buf);
    const std::uintptr_t lo = (at + page - 1) & ~std::uintptr_t{page - 1};
    madvise(reinterpret_cast<void*>(lo), n - (lo - at), MADV_HUGEPAGE);
#else
    (void)buf;
    (void)n;
#endif
}

// 1 when the device fp is open on is taken with CART_INPUT_TERMINAL: a
// terminal, or (elsewhere than on Windows) the null device that cart_start
// put in place of a closed standard input, open only for writing, whose
// read fails as a read of the closed stream would.
static bool cart_device_taken(std::FILE* fp)
{
#ifdef _WIN32
    return _isatty(_fileno(fp)) != 0;
#else
    const int flags = fcntl(fileno(fp), F_GETFL);
    return isatty(fileno(fp)) != 0 || (flags >= 0 && (flags & O_ACCMODE) == O_WRONLY);
#endif
}

// Fails the open of in with error, closing what it opened.
static int cart_input_refuse(CartInput* in, CartInputError error)
{
    if (in->fp && !in->standard)
        std::fclose(in->fp);
    in->fp = nullptr;
    in->error = error;
    in->message = error == CART_INPUT_DENIED        ? "Permission denied."
                  : error == CART_INPUT_NOT_REGULAR ? "Not a regular file."
                  : error == CART_INPUT_DIRECTORY   ? "Is a directory."
                                                    : "File not found";
    return 0;
}

// Whether take refuses a file of this kind, and why. fp is the open stream,
// or null before the name is opened: only an open device tells whether it
// is a terminal.
static CartInputError cart_input_kind(const CartFile& f, unsigned take, std::FILE* fp)
{
    if (f.directory)
        return take & CART_INPUT_SAY_DIRECTORY ? CART_INPUT_DIRECTORY : CART_INPUT_NOT_FOUND;
    if (f.regular || (f.pipe && (take & CART_INPUT_PIPE)) || (f.device && (take & CART_INPUT_DEVICE)))
        return CART_INPUT_OK;
    if (f.device && (take & CART_INPUT_TERMINAL) && (!fp || cart_device_taken(fp)))
        return CART_INPUT_OK;
    return CART_INPUT_NOT_REGULAR;
}

int cart_input_open(CartInput* in, const char* name, unsigned take)
{
    in->fp = nullptr;
    in->standard = (take & CART_INPUT_STDIN) && std::strcmp(name, "-") == 0;
    in->error = CART_INPUT_OK;
    in->message = nullptr;
    CartFile f{};
    if (in->standard) {
        in->fp = stdin;
        cartsys_binary(stdin);
    } else {
        if (cart_file_named(name, &f) && cart_input_kind(f, take, nullptr) != CART_INPUT_OK)
            return cart_input_refuse(in, cart_input_kind(f, take, nullptr));
        in->fp = cartsys_fopen(name, "rb");
        if (!in->fp) {
            // A directory that the name lookup above did not find (Windows,
            // a name that ends in a separator) is refused at the open.
            const bool refused = errno == EACCES || errno == EPERM;
            if (refused && cart_denied_directory(name))
                return cart_input_refuse(in, take & CART_INPUT_SAY_DIRECTORY ? CART_INPUT_DIRECTORY
                                                                             : CART_INPUT_NOT_FOUND);
            return cart_input_refuse(in, refused ? CART_INPUT_DENIED : CART_INPUT_NOT_FOUND);
        }
    }
    // Asked again of the open stream: the name may have changed meanwhile.
    if (!cart_file_of(in->fp, &f))
        return cart_input_refuse(in, CART_INPUT_NOT_FOUND);
    if (cart_input_kind(f, take, in->fp) != CART_INPUT_OK)
        return cart_input_refuse(in, cart_input_kind(f, take, in->fp));
    in->file = f;
    return 1;
}

bool cart_head_matches(const unsigned char* first, std::size_t have, const unsigned char* head,
                              std::size_t head_size)
{
    for (std::size_t at = 0; at < head_size;) {
        std::size_t end = at;
        while (end < head_size && head[end] != 0)
            ++end;
        if (end > at && have >= end - at && std::memcmp(first, head + at, end - at) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

CartRead cart_input_read_all(CartInput* in, std::size_t limit, unsigned char** data, std::size_t* size,
                             const unsigned char* head, std::size_t head_size)
{
    *data = nullptr;
    *size = 0;
    // The first bytes, when they are asked for, before any room is taken for
    // the rest: an input that does not begin with them is not read on.
    unsigned char first[16];
    std::size_t have = 0;
    if (head_size > 0) {
        bool failed = false;
        const std::size_t n = head_size < sizeof first ? head_size : sizeof first;
        have = cart_read(in->fp, first, n, &failed);
        if (failed)
            return CART_READ_ERROR;
        if (!cart_head_matches(first, have, head, head_size)) {
            unsigned char* buf = static_cast<unsigned char*>(std::malloc(have + 1));
            if (!buf)
                return CART_READ_NO_MEMORY;
            std::memcpy(buf, first, have);
            *data = buf;
            *size = have;
            return CART_READ_OK;
        }
    }
    if (in->file.regular && static_cast<std::uint64_t>(in->file.size) > limit)
        return CART_READ_TOO_LARGE;
    // A regular file takes one read of its size and one that finds the end;
    // a pipe grows the buffer as it goes.
    std::size_t room = in->file.regular ? static_cast<std::size_t>(in->file.size) + 1 : std::size_t{1} << 16;
    if (room > limit)
        room = limit + 1;
    if (room <= have)
        room = have + 1;
    unsigned char* buf = static_cast<unsigned char*>(std::malloc(room));
    cart_large_pages(buf, room);
    if (buf)
        std::memcpy(buf, first, have);
    while (buf) {
        bool failed = false;
        have += cart_read(in->fp, buf + have, room - have, &failed);
        if (failed) {
            std::free(buf);
            return CART_READ_ERROR;
        }
        if (have < room)
            break;
        if (have > limit) {
            std::free(buf);
            return CART_READ_TOO_LARGE;
        }
        const std::size_t more = room > limit / 2 ? limit + 1 : room * 2;
        unsigned char* grown = static_cast<unsigned char*>(std::realloc(buf, more));
        if (!grown)
            std::free(buf);
        buf = grown;
        room = more;
    }
    if (!buf)
        return CART_READ_NO_MEMORY;
    *data = buf;
    *size = have;
    return CART_READ_OK;
}

void cart_input_close(CartInput* in)
{
    if (in->fp && !in->standard)
        std::fclose(in->fp);
    in->fp = nullptr;
}

int cart_pieces_open(CartPieces* p, std::FILE* fp, const unsigned char* data, std::int64_t size,
                     std::size_t piece)
{
    return cart_pieces_open_at(p, fp, data, 0, size, piece);
}

int cart_pieces_open_at(CartPieces* p, std::FILE* fp, const unsigned char* data, std::int64_t from,
                        std::int64_t size, std::size_t piece)
{
    *p = CartPieces{fp, data, nullptr, piece, size, from, from};
    if (fp)
        p->buf = static_cast<unsigned char*>(cart_alloc_pages(piece));
    return !fp || p->buf;
}

long cart_pieces_next(CartPieces* p, const unsigned char** bytes)
{
    if (p->done == p->size)
        return 0;
    const std::size_t n = p->size - p->done < static_cast<std::int64_t>(p->piece)
                              ? static_cast<std::size_t>(p->size - p->done) : p->piece;
    if (!p->fp) {
        *bytes = p->data + p->done;
    } else {
        if (!cart_read_piece(p, n))
            return -1;
        *bytes = p->buf;
    }
    p->done += static_cast<std::int64_t>(n);
    return static_cast<long>(n);
}

void cart_pieces_close(CartPieces* p)
{
    cart_free_pages(p->buf);
    p->buf = nullptr;
}

int cart_load(const char* program, const char* name, std::size_t limit, const char* too_large,
              unsigned char** data, std::size_t* size, const unsigned char* head, std::size_t head_size)
{
    *data = nullptr;
    if (cartzip_named(name))
        return cartzip_load(program, name, limit, too_large, data, size, head, head_size);
    CartInput in;
    if (!cart_input_open(&in, name, CART_INPUT_STDIN | CART_INPUT_PIPE | CART_INPUT_TERMINAL | CART_INPUT_SAY_DIRECTORY))
        return cart_fail(name, in.message, 0);
    const CartRead r = cart_input_read_all(&in, limit, data, size, head, head_size);
    cart_input_close(&in);
    switch (r) {
    case CART_READ_OK: return 1;
    case CART_READ_TOO_LARGE: return cart_fail(name, too_large, 0);
    case CART_READ_NO_MEMORY: return cart_fail(program, "Out of memory.", 0);
    default: return cart_fail(name, "Read error.", 0);
    }
}

// Maps the regular file of in (size bytes) for reading, or returns null.
static void* cart_map(CartInput* in, std::size_t size)
{
#if defined(_WIN32) || defined(__EMSCRIPTEN__)
    (void)in;
    (void)size;
    return nullptr;
#else
    constexpr std::size_t least = std::size_t{1} << 20;
    if (!in->file.regular || size < least)
        return nullptr;
    int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;
#endif
    void* p = mmap(nullptr, size, PROT_READ, flags, fileno(in->fp), 0);
    return p == MAP_FAILED ? nullptr : p;
#endif
}

int cart_load_view(const char* program, const char* name, std::size_t limit, const char* too_large, CartView* view,
                   const unsigned char* head, std::size_t head_size)
{
    *view = CartView{nullptr, 0, nullptr, nullptr};
    if (cartzip_named(name)) {
        const int read = cartzip_load(program, name, limit, too_large, &view->buffer, &view->size, head, head_size);
        view->data = view->buffer;
        return read;
    }
    CartInput in;
    if (!cart_input_open(&in, name, CART_INPUT_STDIN | CART_INPUT_PIPE | CART_INPUT_TERMINAL | CART_INPUT_SAY_DIRECTORY))
        return cart_fail(name, in.message, 0);
    const std::size_t size = static_cast<std::size_t>(in.file.size);
    if (in.file.regular && static_cast<std::uint64_t>(in.file.size) <= limit &&
        (head_size == 0 || (size >= head_size && size > 0))) {
        view->map = cart_map(&in, size);
        if (view->map && head_size > 0 && !cart_head_matches(static_cast<const unsigned char*>(view->map), size, head, head_size)) {
            // Not what it must begin with: only those bytes are wanted.
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
            munmap(view->map, size);
#endif
            view->map = nullptr;
        }
        if (view->map) {
            cart_input_close(&in);
            view->data = static_cast<const unsigned char*>(view->map);
            view->size = size;
            return 1;
        }
    }
    const CartRead r = cart_input_read_all(&in, limit, &view->buffer, &view->size, head, head_size);
    cart_input_close(&in);
    view->data = view->buffer;
    switch (r) {
    case CART_READ_OK: return 1;
    case CART_READ_TOO_LARGE: return cart_fail(name, too_large, 0);
    case CART_READ_NO_MEMORY: return cart_fail(program, "Out of memory.", 0);
    default: return cart_fail(name, "Read error.", 0);
    }
}

void cart_view_release(CartView* view)
{
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
    if (view->map)
        munmap(view->map, view->size);
#endif
    std::free(view->buffer);
    *view = CartView{nullptr, 0, nullptr, nullptr};
}
