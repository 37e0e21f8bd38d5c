// SPDX-License-Identifier: Zlib
// run.h -- run a program of the package as a child process for the tests.
//
// The child's standard output and error go to files that are read back whole,
// so the tests can compare them byte for byte with the exit status.

#ifndef CARTKIT_TESTS_RUN_H
#define CARTKIT_TESTS_RUN_H

#include <string>
#include <thread>
#include <vector>

struct RunResult {
    int status;        // exit status, or -1 when the child did not exit normally
    std::string out;   // everything written to standard output
    std::string err;   // everything written to standard error
};

// Runs program with args. Standard input comes from stdin_path when it is not
// empty, else from an empty file. Standard output goes to stdout_path when it
// is not empty (opened for writing without truncating it; out is then empty).
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& stdin_path = "", const std::string& stdout_path = "");

#ifndef _WIN32
// Runs program with args, its standard input a terminal that delivers bytes
// and then fails: once the program has had time to take them, the other end
// hangs up, and the next read fails with EIO.
RunResult run_with_failing_input(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& bytes);

// Runs program with args and the standard descriptor fd (0, 1 or 2) closed,
// as the shell's <&-, >&- and 2>&- leave it; the closed stream reads as empty.
RunResult run_closed(const std::string& program, const std::vector<std::string>& args, int fd);

// A program started beside the test, its standard input a pipe that the test
// writes to_stdin, its output and messages discarded, and no core dump.
struct Running {
    int pid;
    int to_stdin;
};
Running start_program(const std::string& program, const std::vector<std::string>& args);

// Closes to_stdin and waits for the program. Returns the signal that ended
// it, or 0 when it exited.
int wait_program(Running* r);

// A pipe that a thread fills with bytes and then closes, named as the shell
// names the one that <(command) makes: /dev/fd/N, which a program started
// meanwhile inherits. close_pipe closes the reading end and waits for the
// writer; ignore SIGPIPE when the reader may stop early.
struct FilledPipe {
    int read_end;
    std::thread writer;
    std::string name;
};
void fill_pipe(FilledPipe* p, const std::string& bytes);
void close_pipe(FilledPipe* p);

// A test of what an unwritable file does is meaningless as root, who may
// write every file: these run program as nobody (through setpriv) when the
// tests run as root, and as itself otherwise. can_run_unprivileged is false
// when nobody cannot run the program: skip the test then.
bool can_run_unprivileged(const std::string& program);
RunResult run_unprivileged(const std::string& program, const std::vector<std::string>& args);
#endif

// The names in the directory dir, sorted.
std::vector<std::string> list_dir(const std::string& dir);

// A fresh, empty directory for one test's files, ending in a separator.
std::string make_temp_dir();

// Points XDG_DATA_HOME and APPDATA (on Windows) at dir, so that the
// programs the tests run read their DAT folder from dir + "cartkit/dat" (or
// "cartkit\\dat"). Until a test calls it, both point at an empty folder of
// the tests' own, so that no user's DATs reach the programs.
void set_dat_home(const std::string& dir);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

#endif
