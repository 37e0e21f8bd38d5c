// SPDX-License-Identifier: Zlib
// run.cpp -- child processes and scratch files for the tests.

#include "run.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

// Runs programs as child processes for the tests and gives back their exit status and captured
// output, with small file helpers beside that. A run gets a fresh folder from make_temp_dir, sends
// the standard streams to files there, waits for the child and reads the files back through
// read_file. The POSIX half adds children with a closed descriptor, a terminal that hangs up, a
// piped input or fewer rights. start_program needs a later wait_program, and fill_pipe a later
// close_pipe, since the second call of each pair releases what the first one opened.
std::string read_file(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // ASSERT_TRUE leaves only this function, so the calling test carries on with a failure
    // recorded.
    ASSERT_TRUE(out.good()) << path;
}

bool file_exists(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return in.good();
}

// Sets both variables on either platform, so a child finds the folder whichever of them it reads.
// Children inherit the change, so it must come before they start.
void set_dat_home(const std::string& dir)
{
#ifdef _WIN32
    SetEnvironmentVariableA("APPDATA", dir.c_str());
    SetEnvironmentVariableA("XDG_DATA_HOME", dir.c_str());
    _putenv_s("APPDATA", dir.c_str());
    _putenv_s("XDG_DATA_HOME", dir.c_str());
#else
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    setenv("APPDATA", dir.c_str(), 1);
#endif
}

// Before any test runs: no user's DAT folder.
[[maybe_unused]] static const bool dat_home_set = (set_dat_home(make_temp_dir()), true);

#ifdef _WIN32

// CreateDirectoryA fails on a name that exists, so the loop moves on to the next number. The path
// ends in a separator, and callers append file names directly.
std::string make_temp_dir()
{
    static unsigned counter = 0;
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    for (;;) {
        std::string dir = std::string(base) + "cartkit-" + std::to_string(GetCurrentProcessId()) +
                          "-" + std::to_string(++counter);
        if (CreateDirectoryA(dir.c_str(), nullptr))
            return dir + "\\";
    }
}

// Quotes one argument the way the C runtime's command-line parser reads it.
static std::string quote_arg(const std::string& arg)
{
    // Backslashes are literal unless a quote follows them, so such an argument can go as it is. An
    // empty one needs quotes or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string q = "\"";
    // Backslashes are held back until the next character shows what they mean. Before a quote they
    // are doubled and one more escapes the quote: one backslash and a quote come out as three
    // backslashes and a quote.
    std::size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
        } else if (c == '"') {
            q.append(slashes * 2 + 1, '\\');
            q += c;
            slashes = 0;
        } else {
            q.append(slashes, '\\');
            q += c;
            slashes = 0;
        }
    }
    // The closing quote follows these, so they are doubled too; a single one would escape that
    // quote.
    q.append(slashes * 2, '\\');
    return q + "\"";
}

// The TRUE in the security attributes is what lets a child inherit the handle. With truncate
// false, an existing file keeps its contents and a missing one is created.
static HANDLE open_inheritable(const std::string& path, bool write, bool truncate = true)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       !write ? OPEN_EXISTING : truncate ? CREATE_ALWAYS : OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The status stays -1 when the program cannot be started. With a stdout_path given, the output
// goes there and r.out is empty; stderr is captured either way.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& stdin_path, const std::string& stdout_path)
{
    std::string dir = make_temp_dir();
    std::string out_path = stdout_path.empty() ? dir + "stdout" : stdout_path;
    std::string err_path = dir + "stderr", in_path = stdin_path;
    if (in_path.empty()) {
        in_path = dir + "stdin";
        write_file(in_path, "");
    }
    std::string cmd = quote_arg(program);
    for (const std::string& a : args)
        cmd += " " + quote_arg(a);

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = open_inheritable(in_path, false);
    si.hStdOutput = open_inheritable(out_path, true, stdout_path.empty());
    si.hStdError = open_inheritable(err_path, true);
    PROCESS_INFORMATION pi{};
    RunResult r{-1, "", ""};
    // Under wine a start now and then fails for a moment when the machine is
    // busy; a real failure fails every time.
    bool started = false;
    DWORD error = 0;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        // With no application name, the program is taken from the first quoted word of cmd. The
        // TRUE passes on the inheritable handles, without which the redirection would not work.
        started = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
        if (!started) {
            // Read at once, before Sleep or another call can replace the thread's last error.
            error = GetLastError();
            Sleep(200);
        }
    }
    if (started) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        r.status = static_cast<int>(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    } else {
        ADD_FAILURE() << "cannot start " << program << ": error " << error;
    }
    CloseHandle(si.hStdInput);
    CloseHandle(si.hStdOutput);
    CloseHandle(si.hStdError);
    r.out = stdout_path.empty() ? read_file(out_path) : "";
    r.err = read_file(err_path);
    return r;
}

// The pattern is dir with a star appended, so dir must end in a separator. A folder that cannot be
// searched gives an empty list.
std::vector<std::string> list_dir(const std::string& dir)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::string name = found.cFileName;
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

#else

// The folders make_temp_dir made, removed with all they hold when the test
// process ends (not in its children, which end with _exit), unless
// CARTKIT_KEEP_TEMP is set, to look at them after a failure.
static std::vector<std::string>* temp_dirs;
static pid_t temp_dirs_owner;

// Returns 0 even when the removal fails, because any other value would stop nftw and leave the
// remaining entries.
static int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    std::remove(path);
    return 0;
}

static void remove_temp_dirs()
{
    if (!temp_dirs || getpid() != temp_dirs_owner || std::getenv("CARTKIT_KEEP_TEMP"))
        return;
    // FTW_DEPTH visits the contents before their folder, which can only be removed once empty.
    // FTW_PHYS keeps the walk from following symbolic links out of it.
    for (const std::string& dir : *temp_dirs)
        nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string make_temp_dir()
{
    std::string pattern = testing::TempDir() + "cartkit-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
        ADD_FAILURE() << "mkdtemp " << pattern;
        return pattern + "/";
    }
    // The first call comes from the initializer of dat_home_set, before main. A plain pointer is
    // already null by then, and the vector it gets is never destroyed, so the exit handler can
    // still read it.
    if (!temp_dirs) {
        temp_dirs = new std::vector<std::string>;
        temp_dirs_owner = getpid();
        std::atexit(remove_temp_dirs);
    }
    temp_dirs->push_back(pattern);
    return pattern + "/";
}

// The argument vector of execv for program and args, which must outlive it.
static std::vector<char*> exec_args(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// run_program, with the standard descriptor closed (0 to 2) closed in the child.
static RunResult run_child(const std::string& program, const std::vector<std::string>& args,
                           const std::string& stdin_path, const std::string& stdout_path, int closed)
{
    std::string dir = make_temp_dir();
    std::string out_path = stdout_path.empty() ? dir + "stdout" : stdout_path;
    std::string err_path = dir + "stderr";
    std::string in_path = stdin_path.empty() ? "/dev/null" : stdin_path;

    // Built before the fork: another thread may be running, as in run_with_failing_input, and
    // allocating memory in the child could then deadlock.
    std::vector<char*> argv = exec_args(program, args);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(in_path.c_str(), O_RDONLY);
        // Only the run's own capture file is truncated; a path from the caller is opened as it
        // stands.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | (stdout_path.empty() ? O_TRUNC : 0), 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Comes after the dup2 calls, which would otherwise open the descriptor again.
        if (closed >= 0)
            close(closed);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The -1 remains when the fork fails or a signal ends the child. Status 127 means that a
    // stream could not be opened or execv failed.
    RunResult r{-1, "", ""};
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    r.out = stdout_path.empty() ? read_file(out_path) : "";
    r.err = read_file(err_path);
    return r;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& stdin_path, const std::string& stdout_path)
{
    return run_child(program, args, stdin_path, stdout_path, -1);
}

RunResult run_closed(const std::string& program, const std::vector<std::string>& args, int fd)
{
    return run_child(program, args, "", "", fd);
}

RunResult run_with_failing_input(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& bytes)
{
    // Status -2 tells a terminal that could not be set up from the -1 of a failed run.
    RunResult failed{-2, "", "(no terminal)"};
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return failed;
    // The program must not hold the other end open itself.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        close(master);
        return failed;
    }
    std::string slave_path = ptsname(master);
    int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    struct termios raw;
    if (slave < 0 || tcgetattr(slave, &raw) != 0) {
        close(master);
        return failed;
    }
    // Without raw mode the terminal would hold input back until a newline and act on control bytes
    // instead of passing them on.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    if (write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        close(master);
        close(slave);
        return failed;
    }
    // The hang-up reaches a reader only when no other descriptor holds the
    // terminal open.
    close(slave);
    // The delay gives the program time to open the terminal and read the bytes. It needs its own
    // thread because run_program blocks until the child ends.
    std::thread hangup([master] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        close(master);
    });
    RunResult r = run_program(program, args, slave_path);
    hangup.join();
    return r;
}

Running start_program(const std::string& program, const std::vector<std::string>& args)
{
    int fd[2];
    Running r{-1, -1};
    if (pipe(fd) != 0)
        return r;
    // If the child kept a copy of the write end, it would never see the end of its own input.
    fcntl(fd[1], F_SETFD, FD_CLOEXEC);
    std::vector<char*> argv = exec_args(program, args);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        // The test may ignore SIGPIPE; the program starts as a shell starts it.
        signal(SIGPIPE, SIG_DFL);
        dup2(fd[0], 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // With the read end still open here, a write after the program's end would not fail.
    close(fd[0]);
    r.pid = pid;
    r.to_stdin = fd[1];
    return r;
}

// Closes the pipe before waiting, since a program that reads to the end of its input would
// otherwise never finish. Returns the signal that ended it, or 0 for an exit with any status.
int wait_program(Running* r)
{
    close(r->to_stdin);
    int wstatus = 0;
    if (waitpid(r->pid, &wstatus, 0) != r->pid)
        return -1;
    return WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
}

void fill_pipe(FilledPipe* p, const std::string& bytes)
{
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    // Only the writer may hold the other end, or the reader never sees the end.
    fcntl(fd[1], F_SETFD, FD_CLOEXEC);
    p->read_end = fd[0];
    // The read end is not close-on-exec, so a child inherits it under the same number and can open
    // this name.
    p->name = "/dev/fd/" + std::to_string(fd[0]);
    const int out = fd[1];
    // A pipe holds a limited amount, so writing here directly could block before any reader has
    // started.
    p->writer = std::thread([out, bytes] {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t k = write(out, bytes.data() + done, bytes.size() - done);
            if (k <= 0)
                break;
            done += static_cast<std::size_t>(k);
        }
        close(out);
    });
}

// Closing the read end first makes a writer stuck on a full pipe fail and finish; joining first
// could wait forever when the program left bytes unread.
void close_pipe(FilledPipe* p)
{
    close(p->read_end);
    p->writer.join();
}

RunResult run_unprivileged(const std::string& program, const std::vector<std::string>& args)
{
    // Root passes file permission checks, so only then is setpriv needed to switch to another
    // user.
    if (geteuid() != 0)
        return run_program(program, args);
    std::vector<std::string> as = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
    as.insert(as.end(), args.begin(), args.end());
    return run_program("/usr/bin/setpriv", as);
}

// Finds out by trial: a missing setpriv gives 127, and a program the other user cannot reach also
// gives a nonzero status.
bool can_run_unprivileged(const std::string& program)
{
    // Every program of the package answers --version.
    return run_unprivileged(program, {"--version"}).status == 0;
}

std::vector<std::string> list_dir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

#endif

// Accepts one or more progress reports followed by a wipe, and nothing else. With lead "Sum ", the
// text "\rSum 5%\rSum 100%\r    \r" passes: two reports, then spaces between two returns. The
// numbers need not rise.
bool progress_lines(const std::string& err, const std::string& lead)
{
    std::size_t at = 0;
    int lines = 0;
    while (err.compare(at, lead.size() + 1, "\r" + lead) == 0) {
        at += lead.size() + 1;
        const std::size_t digits = at;
        while (at < err.size() && err[at] >= '0' && err[at] <= '9')
            ++at;
        if (at == digits || at >= err.size() || err[at] != '%')
            return false;
        ++at;
        ++lines;
    }
    if (lines == 0 || at >= err.size() || err[at] != '\r')
        return false;
    const std::size_t spaces = ++at;
    while (at < err.size() && err[at] == ' ')
        ++at;
    // At least one space is required, and the last return must end the text, so an error message
    // after it gives false.
    return at > spaces && at + 1 == err.size() && err[at] == '\r';
}
