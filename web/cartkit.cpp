// cartkit.cpp -- every program of the package in one WebAssembly module.
//
// Each program's own main, renamed NAME_main, is run by name on the module's
// in-memory file system, as its command line would run it. A program keeps
// its state in what its main allocates; between runs the standard streams
// are flushed and their end and error flags cleared, so that every run
// starts as a new process would.

#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "listing.h"

#define CARTKIT_PROGRAM(name) int name##_main(int argc, char** argv);
#define CARTKIT_ALIAS(old, name) CARTKIT_PROGRAM(old)
#include "programs.h"
#undef CARTKIT_ALIAS
#undef CARTKIT_PROGRAM

// Runs program with argv[0 .. argc-1] (argv[0] the program's name, argv[argc]
// null). Returns its exit status, or -1 when the module holds no such
// program.
extern "C" int cartkit_run(const char* program, int argc, char** argv)
{
    int status = -1;
    // The mask a shell gives its programs (emscripten's own masks every bit,
    // so that a new file could not even be read back).
    umask(022);
#define CARTKIT_PROGRAM(name)                   \
    if (std::strcmp(program, #name) == 0)       \
        status = name##_main(argc, argv);
#define CARTKIT_ALIAS(old, name) CARTKIT_PROGRAM(old)
#include "programs.h"
#undef CARTKIT_ALIAS
#undef CARTKIT_PROGRAM
    std::fflush(stdout);
    std::fflush(stderr);
    std::clearerr(stdin);
    std::clearerr(stdout);
    std::clearerr(stderr);
    return status;
}

// The free total of a free-space listing of len bytes, as the listing's own
// parser reads it (gapmap's), so that the page knows the listing by the one
// definition the programs share. Returns -1 when text is no listing.
extern "C" long cartkit_listing_total(const char* text, std::size_t len)
{
    Listing listing;
    return listing_parse(text, len, &listing) ? static_cast<long>(listing.total) : -1;
}
