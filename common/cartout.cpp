// SPDX-License-Identifier: Zlib
// cartout.cpp -- the outputs (cartio.h): a file replaced only once its new
// content is complete, through a temporary file beside it that a signal
// ending the program removes, or written into when it has other names; on
// POSIX systems and on Windows.

#include "cartio.h"
#include "cartfile.h"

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

#include <string>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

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
// Windows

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

static void cart_forget_temp() {}

#else

// ---------------------------------------------------------------------------
// POSIX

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

#endif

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
