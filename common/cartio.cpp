// cartio.cpp -- arguments, standard streams, files and atomic outputs, on
// POSIX systems and on Windows.

#include "cartio.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>
#else
#include <csignal>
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
// use it from the start of the file, or after cart_rewind). Returns the
// number of bytes read: n, or fewer at the end of the file or when reading
// failed, which then sets *failed. On Windows this is fread.
static std::size_t cart_read(std::FILE* fp, void* buf, std::size_t n, bool* failed);

// Moves fp, and the position cart_read reads from, back to the start of the
// file. Returns 1, or 0 when the file cannot seek.
static int cart_rewind(std::FILE* fp);

// One line on standard error, as every message of the package is written.
static void cart_message(const char* name, const char* text)
{
    std::fprintf(stderr, "%s: %s\n", name, text);
}

int cart_fail(const char* name, const char* text, int status)
{
    cart_message(name, text);
    return status;
}

void cart_warn(const char* name, const char* text)
{
    cart_message(name, text);
}

void cart_put_clean(std::FILE* fp, const char* text, std::size_t max)
{
    for (std::size_t k = 0; k < max && text[k] != 0; ++k) {
        unsigned char c = static_cast<unsigned char>(text[k]);
        std::putc(c < 0x20 || c == 0x7F ? '.' : c, fp);
    }
}

// Writes code point c (below 0x10000) in UTF-8.
static void cart_put_utf8(std::FILE* fp, std::uint32_t c)
{
    std::fputc(static_cast<int>(0xE0 | (c >> 12)), fp);
    std::fputc(static_cast<int>(0x80 | ((c >> 6) & 0x3F)), fp);
    std::fputc(static_cast<int>(0x80 | (c & 0x3F)), fp);
}

// An ASCII byte c as how escapes it.
static void cart_put_ascii(std::FILE* fp, unsigned c, CartEscape how)
{
    const bool control = c < 0x20 || c == 0x7F;
    if (how == CART_ESCAPE_XML) {
        const char* entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : nullptr;
        if (entity)
            std::fputs(entity, fp);
        else
            std::fputc(control ? '.' : static_cast<int>(c), fp);
    } else if (c == '"' || c == '\\') {
        std::fprintf(fp, "\\%c", c);
    } else if (c == '\n' || c == '\t') {
        std::fputs(c == '\n' ? "\\n" : "\\t", fp);
    } else if (control) {
        std::fprintf(fp, "\\u%04X", c);
    } else {
        std::fputc(static_cast<int>(c), fp);
    }
}

void cart_put_escaped(std::FILE* fp, const char* text, std::size_t len, CartEscape how)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + len;
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            cart_put_ascii(fp, c, how);
            ++p;
            continue;
        }
        std::uint32_t cp = 0;
        int n = cartsys_utf8_length(p, end, &cp, false);
        // The two noncharacters XML refuses.
        if (how == CART_ESCAPE_XML && (cp == 0xFFFE || cp == 0xFFFF))
            n = 0;
        if (n != 0) {
            std::fwrite(p, 1, static_cast<std::size_t>(n), fp);
            p += n;
            continue;
        }
        const bool kana = how == CART_ESCAPE_XML && c >= 0xA1 && c <= 0xDF;
        cart_put_utf8(fp, kana ? 0xFF61 + (c - 0xA1) : 0xFFFD);
        ++p;
    }
}

// Copies text into a buffer of CART_PATH bytes. Returns false when it does not fit.
static bool cart_set_path(char* to, const char* text)
{
    const std::size_t n = std::strlen(text);
    if (n >= CART_PATH)
        return false;
    std::memcpy(to, text, n + 1);
    return true;
}

// Sets out up for the output name, on either system: nothing opened yet, the
// name as the target. Returns false when the name is too long. The name "-"
// is standard output, which out->fp then holds.
static bool cart_output_begin(CartOutput* out, const char* name)
{
    out->fp = nullptr;
    out->direct = true;
    out->in_place = false;
    out->temp[0] = 0;
    if (!cart_set_path(out->target, name))
        return false;
    if (std::strcmp(name, "-") == 0)
        out->fp = stdout;
    return true;
}

// The name of a temporary file beside the target: its folder, then "." and
// the target's own name (cut to 200 bytes), then ".cartkit-PID-N.tmp", so
// that one left behind shows what it is and which process made it. Returns
// false when the target names no file (it ends in a separator) or the name
// is too long.
static bool cart_temp_name(CartOutput* out, const char* separators, int pid, unsigned serial)
{
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".cartkit-%d-%u.tmp", pid, serial);
    const char* base = out->target;
    for (const char* p = out->target; *p; ++p)
        if (std::strchr(separators, *p))
            base = p + 1;
    std::size_t base_len = std::strlen(base);
    if (base_len == 0)
        return false;
    if (base_len > 200)
        base_len = 200;
    const int n = std::snprintf(out->temp, CART_PATH, "%.*s.%.*s%s", static_cast<int>(base - out->target),
                                out->target, static_cast<int>(base_len), base, suffix);
    return n > 0 && static_cast<std::size_t>(n) < CART_PATH;
}

#ifdef _WIN32

// ---------------------------------------------------------------------------
// Windows, with names in WTF-8 as cartsys.h has them

static std::string cart_narrow(const wchar_t* w)
{
    std::string s;
    for (std::size_t k = 0; w[k] != 0; ++k) {
        std::uint32_t c = static_cast<std::uint16_t>(w[k]);
        if (c >= 0xD800 && c < 0xDC00 && w[k + 1] >= 0xDC00 && w[k + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint16_t>(w[k + 1]) - 0xDC00);
            ++k;
        }
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (c >> 18));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// The inverse of cart_narrow; a byte that starts no sequence becomes U+FFFD.
static std::wstring cart_wide(const char* name)
{
    wchar_t* w = cartsys_wide(name);
    std::wstring s = w ? w : L"";
    std::free(w);
    return s;
}

void cart_start(int* argc, char*** argv)
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int n = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wargv)
        return;
    // The arguments live as long as the program.
    static std::vector<std::string> args;
    static std::vector<char*> ptrs;
    args.clear();
    for (int k = 0; k < n; ++k)
        args.push_back(cart_narrow(wargv[k]));
    LocalFree(wargv);
    ptrs.clear();
    for (std::string& a : args)
        ptrs.push_back(&a[0]);
    ptrs.push_back(nullptr);
    *argc = n;
    *argv = ptrs.data();
}

static void* cart_alloc_pages(std::size_t n)
{
    return _aligned_malloc(n, 4096);
}

static void cart_free_pages(void* p)
{
    _aligned_free(p);
}

int cart_seek(std::FILE* fp, std::int64_t offset)
{
    return _fseeki64(fp, offset, SEEK_SET) == 0;
}

static int cart_rewind(std::FILE* fp)
{
    return cart_seek(fp, 0);
}

static std::size_t cart_read(std::FILE* fp, void* buf, std::size_t n, bool* failed)
{
    const std::size_t got = std::fread(buf, 1, n, fp);
    if (got < n && std::ferror(fp))
        *failed = true;
    return got;
}

// The system's file facts, the same on both sides below.
using cart_stat_t = struct _stat64;

static int cart_fstat(std::FILE* fp, cart_stat_t* st)
{
    return _fstat64(_fileno(fp), st);
}

static int cart_stat(const char* name, cart_stat_t* st)
{
    return _wstat64(cart_wide(name).c_str(), st);
}

std::FILE* cart_output_open(CartOutput* out, const char* name)
{
    if (!cart_output_begin(out, name) || out->fp)
        return out->fp;
    const std::wstring wname = cart_wide(name);
    HANDLE h = CreateFileW(wname.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        const bool disk = GetFileType(h) == FILE_TYPE_DISK;
        const bool known = disk && GetFileInformationByHandle(h, &info);
        CloseHandle(h);
        // Devices such as NUL and CON, and pipes, are written directly.
        if (!disk) {
            out->fp = _wfopen(wname.c_str(), L"wb");
            return out->fp;
        }
        if (!known || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
            return nullptr;
        out->in_place = info.nNumberOfLinks > 1;
    }
    // The temporary file lies beside the target, so the rename stays on one volume.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!cart_temp_name(out, "/\\:", _getpid(), ++counter))
            return nullptr;
        const std::wstring wtemp = cart_wide(out->temp);
        int fd = _wopen(wtemp.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        out->fp = _fdopen(fd, "wb");
        if (!out->fp) {
            _close(fd);
            _wunlink(wtemp.c_str());
            return nullptr;
        }
        out->direct = false;
        return out->fp;
    }
    return nullptr;
}

static bool cart_replace(const char* temp, const char* target)
{
    const std::wstring from = cart_wide(temp), to = cart_wide(target);
    // While another program replaces or opens the target, the rename is
    // refused for a moment; a real failure lasts.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
            return true;
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
            return false;
        Sleep(10);
    }
    return false;
}

static void cart_remove(const char* path)
{
    _wunlink(cart_wide(path).c_str());
}

// Makes sure the file fp (old bytes long) has room for length bytes before
// any is written: Windows has no call that reserves room and keeps the
// length, so a longer file is set to its new end (which takes the room),
// and set back when that fails.
static bool cart_reserve(std::FILE* fp, std::int64_t old, std::int64_t length)
{
    if (length <= old || _chsize_s(_fileno(fp), length) == 0)
        return true;
    _chsize_s(_fileno(fp), old);
    return false;
}

static bool cart_truncate(std::FILE* fp, std::int64_t length)
{
    return _chsize_s(_fileno(fp), length) == 0;
}

// Windows refuses to open a directory as a file with EACCES, and its stat
// finds no directory named with a separator at the end.
static bool cart_denied_directory(const char* name)
{
    const DWORD attributes = GetFileAttributesW(cart_wide(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

static void cart_forget_temp() {}

#else

// ---------------------------------------------------------------------------
// POSIX

void cart_start(int*, char***)
{
    // A standard descriptor left closed would be the next file opened, which
    // messages and output would then reach: each gets the null device, in
    // the direction that fails as the closed one did (writing to a closed
    // standard output still fails, reading a closed standard input too).
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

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

int cart_seek(std::FILE* fp, std::int64_t offset)
{
    return fseeko(fp, static_cast<off_t>(offset), SEEK_SET) == 0;
}

static int cart_rewind(std::FILE* fp)
{
    // The stream may keep a position inside its buffer without asking the
    // system; cart_read goes by the system's.
    return cart_seek(fp, 0) && lseek(fileno(fp), 0, SEEK_SET) == 0;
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

using cart_stat_t = struct stat;

static int cart_fstat(std::FILE* fp, cart_stat_t* st)
{
    return fstat(fileno(fp), st);
}

static int cart_stat(const char* name, cart_stat_t* st)
{
    return stat(name, st);
}

// The temporary file of the output being written, removed if a signal ends
// the program before it is renamed or removed.
static char cart_temp_path[CART_PATH];
static volatile std::sig_atomic_t cart_temp_armed = 0;

static void cart_on_signal(int sig)
{
    if (cart_temp_armed)
        unlink(cart_temp_path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Every signal whose default action ends the program and that can be caught:
// asked for (SIGINT, SIGTERM, SIGQUIT and the like), a reader gone (SIGPIPE),
// a limit reached (SIGXFSZ, SIGXCPU), and the program's own faults.
static void cart_signals(sigset_t* set)
{
    static const int ending[] = {
        SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF,
        SIGXCPU, SIGXFSZ, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS,
#ifdef SIGPOLL
        SIGPOLL,
#endif
#ifdef SIGPWR
        SIGPWR,
#endif
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
    };
    sigemptyset(set);
    for (int sig : ending)
        sigaddset(set, sig);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaddset(set, sig);
#endif
}

// Catches each signal of cart_signals whose action is still the default (one
// ignored, as nohup ignores SIGHUP, or one the program handles stays as it
// is), and blocks them all, with the mask before in *old, so that no signal
// falls between making the temporary file and arming it.
static void cart_catch_signals(sigset_t* old)
{
    sigset_t set;
    cart_signals(&set);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction was;
        if (sigismember(&set, sig) == 1 && sigaction(sig, nullptr, &was) == 0 && !(was.sa_flags & SA_SIGINFO) &&
            was.sa_handler == SIG_DFL)
            std::signal(sig, cart_on_signal);
    }
    sigprocmask(SIG_BLOCK, &set, old);
}

static void cart_arm_temp(const char* temp)
{
    std::memcpy(cart_temp_path, temp, std::strlen(temp) + 1);
    cart_temp_armed = 1;
}

static void cart_forget_temp()
{
    cart_temp_armed = 0;
}

// Makes the temporary file for out: a new file that no one else opened.
// Returns its descriptor, or -1.
static int cart_make_temp(CartOutput* out)
{
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!cart_temp_name(out, "/", static_cast<int>(getpid()), ++counter))
            return -1;
        const int fd = open(out->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

std::FILE* cart_output_open(CartOutput* out, const char* name)
{
    if (!cart_output_begin(out, name) || out->fp)
        return out->fp;
    // A symbolic link stays a link: the file it names is the one replaced.
    struct stat st;
    mode_t mode;
    if (lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = realpath(name, nullptr);
        if (!real) {
            // A link to nothing yet: let opening it make the file it names.
            out->fp = std::fopen(name, "wb");
            return out->fp;
        }
        const bool fits = cart_set_path(out->target, real);
        std::free(real);
        if (!fits)
            return nullptr;
    }
    const bool existed = stat(out->target, &st) == 0;
    if (existed) {
        if (S_ISDIR(st.st_mode))
            return nullptr;
        if (!S_ISREG(st.st_mode)) {
            out->fp = std::fopen(name, "wb");
            return out->fp;
        }
        if (access(out->target, W_OK) != 0)
            return nullptr;
        mode = st.st_mode & 07777;
        // A file with other names is written into at the end, so that they
        // all keep showing it.
        out->in_place = st.st_nlink > 1;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }

    // The temporary file lies beside the target, so the rename stays on one
    // file system and is atomic.
    sigset_t old;
    cart_catch_signals(&old);
    const int fd = cart_make_temp(out);
    if (fd >= 0)
        cart_arm_temp(out->temp);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0)
        return nullptr;
    // The replacement keeps the owner and group where the system lets this
    // user give them (root may; others may keep a group they belong to),
    // before the mode, since a change of owner clears the set-user-ID bits.
    if (existed && fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
        // The file is this user's now, as any file this user makes.
    }
    out->fp = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!out->fp) {
        close(fd);
        unlink(out->temp);
        cart_forget_temp();
        return nullptr;
    }
    out->direct = false;
    return out->fp;
}

static bool cart_replace(const char* temp, const char* target)
{
    return std::rename(temp, target) == 0;
}

static void cart_remove(const char* path)
{
    unlink(path);
}

// Makes sure the file fp (old bytes long) has room for length bytes before
// any is written, holes in it included: the room is taken and the length
// kept where the system can (Linux; emscripten declares fallocate but its
// library has none), else taken by lengthening the file, which is set back
// when that fails. A file system that cannot reserve at all is written as
// before.
static bool cart_reserve(std::FILE* fp, std::int64_t old, std::int64_t length)
{
    const int fd = fileno(fp);
    if (length == 0)
        return true;
#if defined(FALLOC_FL_KEEP_SIZE) && defined(__linux__)
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0)
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
#endif
    const int e = posix_fallocate(fd, 0, static_cast<off_t>(length));
    if (e == 0 || e == EOPNOTSUPP || e == EINVAL || e == ENOSYS)
        return true;
    if (ftruncate(fd, static_cast<off_t>(old)) != 0) {
        // Nothing more to do: the bytes past old were never written.
    }
    return false;
}

static bool cart_truncate(std::FILE* fp, std::int64_t length)
{
    return ftruncate(fileno(fp), static_cast<off_t>(length)) == 0;
}

static bool cart_denied_directory(const char*)
{
    return false;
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

static void cart_fill(const cart_stat_t& st, CartFile* info)
{
    const auto type = st.st_mode & S_IFMT;
    info->exists = true;
    info->regular = type == S_IFREG;
    info->directory = type == S_IFDIR;
    info->pipe = type == S_IFIFO;
#ifdef S_IFBLK
    info->device = type == S_IFCHR || type == S_IFBLK;
#else
    info->device = type == S_IFCHR;
#endif
    info->size = info->regular ? static_cast<std::int64_t>(st.st_size) : 0;
}

// Fills *info for the open stream fp. Returns 1, or 0 when the system cannot tell.
static int cart_file_of(std::FILE* fp, CartFile* info)
{
    cart_stat_t st;
    if (cart_fstat(fp, &st) != 0)
        return 0;
    cart_fill(st, info);
    return 1;
}

// Fills *info for the file that name names, following links. Returns 1, or 0
// when there is no such file or it cannot be looked up.
static int cart_file_named(const char* name, CartFile* info)
{
    cart_stat_t st;
    if (cart_stat(name, &st) != 0)
        return 0;
    cart_fill(st, info);
    return 1;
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

// 1 when the have bytes at first begin with head (head_size bytes), or with
// one of the heads it holds, each ended by a zero byte.
static bool cart_head_matches(const unsigned char* first, std::size_t have, const unsigned char* head,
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

// Writes the complete content of temp into target over its old content, and
// cuts target to that length: it stays the same file under each of its
// names. The room for the new content is taken first, so that a full disk
// refuses it with target untouched; what remains is not atomic: a failure
// of the device on the way, or a concurrent run, can leave target part old,
// part new.
static bool cart_write_into(const char* temp, const char* target)
{
    std::FILE* from = cartsys_fopen(temp, "rb");
    std::FILE* to = from ? cartsys_fopen(target, "r+b") : nullptr;
    CartFile now{}, then{};
    bool ok = to != nullptr && cart_file_of(from, &now) && cart_file_of(to, &then) &&
              cart_reserve(to, then.size, now.size);
    std::int64_t length = 0;
    static unsigned char chunk[1 << 16];
    while (ok) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, from);
        if (n == 0) {
            ok = !std::ferror(from);
            break;
        }
        ok = std::fwrite(chunk, 1, n, to) == n;
        length += static_cast<std::int64_t>(n);
    }
    ok = ok && std::fflush(to) == 0 && cart_truncate(to, length);
    if (to)
        ok = std::fclose(to) == 0 && ok;
    if (from)
        std::fclose(from);
    return ok;
}

int cart_output_commit(CartOutput* out)
{
    bool ok = std::fflush(out->fp) == 0 && !std::ferror(out->fp);
    if (out->fp != stdout)
        ok = std::fclose(out->fp) == 0 && ok;
    out->fp = nullptr;
    if (out->direct)
        return ok ? 1 : 0;
    ok = ok && (out->in_place ? cart_write_into(out->temp, out->target) : cart_replace(out->temp, out->target));
    if (!ok || out->in_place)
        cart_remove(out->temp);
    cart_forget_temp();
    return ok ? 1 : 0;
}

void cart_output_abort(CartOutput* out)
{
    if (out->fp && out->fp != stdout)
        std::fclose(out->fp);
    else if (out->fp)
        std::fflush(out->fp);
    out->fp = nullptr;
    if (!out->direct)
        cart_remove(out->temp);
    cart_forget_temp();
}

int cart_output_write(CartOutput* out, const unsigned char* data, std::size_t n)
{
#ifdef _WIN32
    return std::fwrite(data, 1, n, out->fp) == n;
#else
    if (std::fflush(out->fp) != 0)
        return 0;
    const int fd = fileno(out->fp);
    while (n > 0) {
        const ssize_t done = write(fd, data, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return 0;
        data += done;
        n -= static_cast<std::size_t>(done);
    }
    return 1;
#endif
}

int cart_output_replaceable(const char* name)
{
    if (std::strcmp(name, "-") == 0)
        return 0;
    CartFile f{};
    if (cart_file_named(name, &f))
        return f.regular ? 1 : 0;
#ifndef _WIN32
    // A symbolic link to nothing makes the file it names, directly.
    struct stat st;
    if (lstat(name, &st) == 0)
        return 0;
#endif
    return errno == ENOENT ? 1 : 0;
}

int cart_read_at(void* from, std::int64_t at, unsigned char* bytes, std::size_t n)
{
    std::FILE* fp = static_cast<std::FILE*>(from);
    return cart_seek(fp, at) && std::fread(bytes, 1, n, fp) == n;
}

int cart_pieces_open(CartPieces* p, std::FILE* fp, const unsigned char* data, std::int64_t size,
                     std::size_t piece)
{
    *p = CartPieces{fp, data, nullptr, piece, size, 0};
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
        bool failed = false;
        if ((p->done == 0 && !cart_rewind(p->fp)) || cart_read(p->fp, p->buf, n, &failed) != n)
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

int cart_save(const char* name, const unsigned char* data, std::size_t size)
{
    CartOutput out;
    std::FILE* fp = cart_output_open(&out, name);
    if (!fp) {
        cart_fail(name, "Can't open for write.");
        return 0;
    }
    if (std::fwrite(data, 1, size, fp) != size) {
        cart_output_abort(&out);
        cart_fail(name, "Write error.");
        return 0;
    }
    if (!cart_output_commit(&out)) {
        cart_fail(name, "Write error.");
        return 0;
    }
    return 1;
}

int cart_same_input(const char* input, const char* output)
{
    if (std::strcmp(output, "-") == 0)
        return 0;
    if (std::strcmp(input, "-") == 0)
        return cartsys_same_file_named(stdin, output);
    // Only a regular file is opened again: opening a FIFO waits for a writer.
    CartFile f;
    if (!cart_file_named(input, &f) || !f.regular)
        return 0;
    std::FILE* fp = cartsys_fopen(input, "rb");
    if (!fp)
        return 0;
    const int same = cartsys_same_file_named(fp, output);
    std::fclose(fp);
    return same;
}
