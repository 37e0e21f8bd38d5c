// cartkit.cpp -- every program of the package in one WebAssembly module.
//
// Each program's own main, renamed NAME_main, is run by name on the module's
// in-memory file system, as its command line would run it. Between runs the
// standard streams are flushed and their end and error flags cleared, and
// state that a program keeps in static storage from one run to the next is
// reset here, so that every run starts as a new process would.

#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#define CARTKIT_PROGRAM(name) int name##_main(int argc, char** argv);
#include "programs.h"
#undef CARTKIT_PROGRAM

// ipsinfo remembers the bytes a patch wrote, and a process walks one patch.
void ipsinfo_forget();

// Runs program with argv[0 .. argc-1] (argv[0] the program's name, argv[argc]
// null). Returns its exit status, or -1 when the module holds no such
// program.
extern "C" int cartkit_run(const char* program, int argc, char** argv)
{
    int status = -1;
    // The mask a shell gives its programs (emscripten's own masks every bit,
    // so that a new file could not even be read back).
    umask(022);
    if (std::strcmp(program, "ipsinfo") == 0)
        ipsinfo_forget();
#define CARTKIT_PROGRAM(name)                   \
    if (std::strcmp(program, #name) == 0)       \
        status = name##_main(argc, argv);
#include "programs.h"
#undef CARTKIT_PROGRAM
    std::fflush(stdout);
    std::fflush(stderr);
    std::clearerr(stdin);
    std::clearerr(stdout);
    std::clearerr(stderr);
    return status;
}
