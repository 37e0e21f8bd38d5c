// SPDX-License-Identifier: Zlib
// options.h -- the command line, read the same way by every program.
//
// Every program starts with options_begin: the plumbing set up (cart_start),
// then --help and --version, then its options and operands. The rules are
// the same everywhere:
//
//   - an argument that starts with "-" (but is not "-" alone, which names
//     standard input or output) is an option, before, between or after the
//     operands; "--" ends the options, and every argument after it is an
//     operand (a file called "--fix" is "-- --fix" or "./--fix");
//   - a long option's value is the next argument or follows "=" ("--shift N",
//     "--shift=N"), a short option's the next argument or the rest of the
//     argument ("-o OUT", "-oOUT");
//   - "--help" or "--version" anywhere before "--" writes the help (below),
//     or the name and the package version, to standard output; the first of
//     the two wins, and nothing else is looked at;
//   - an option that is unknown, given twice, given with another of its
//     group, without its value or with a value it does not take is a usage
//     error (but an OPTIONS_MANY option, given again, adds a value; past
//     OPTIONS_MOST_VALUES of them it is "Given too often."): "PROGRAM: "
//     and what was wrong, naming the option, then the
//     usage line, on standard error; so is a value the program cannot take
//     (options_bad). Too few or too many operands give the usage line
//     alone.

#ifndef CARTKIT_OPTIONS_H
#define CARTKIT_OPTIONS_H

#include <cstdint>
#include <cstdio>

// One option a program takes.
struct CartOption {
    const char* name;  // the long form with its dashes ("--shift"), or null
    char letter;       // the short form's letter ('o' for "-o"), or 0
    bool value;        // takes a value
    int group;         // options of one group (1 to 255) exclude each other; 0: none;
                       // with OPTIONS_MANY: may be given again, each value kept (options_values)
};

// Added to an option's group: it may be given more than once ("--dat A --dat B").
constexpr int OPTIONS_MANY = 0x100;

// The most options a program takes, and the most values of options given
// more than once on one command line.
constexpr int CART_MAX_OPTIONS = 10;
constexpr int OPTIONS_MOST_VALUES = 64;

// --quiet, which every program that shows how far a long job is takes
// (progress.h), and its line of the help.
constexpr CartOption OPTIONS_QUIET = {"--quiet", 0, false, 0};
#define OPTIONS_HELP_QUIET "  --quiet           show no progress line on a terminal\n"

// --dat FILE (repeated) and --no-dat, which exclude each other, in every
// program that names images from DAT files (datfile.h).
constexpr int OPTIONS_GROUP_DAT = 200;
constexpr CartOption OPTIONS_DAT = {"--dat", 0, true, OPTIONS_MANY | OPTIONS_GROUP_DAT};
constexpr CartOption OPTIONS_NO_DAT = {"--no-dat", 0, false, OPTIONS_GROUP_DAT};

// The help, as --help writes it: the usage line; the program's help text
// (CartCommand::help): a line of what it does, an empty line, then a line
// for each operand and option, two spaces in, its explanation starting at
// OPTIONS_HELP_COLUMN (and continued on lines indented as far); then the
// lines of --help and --version, an empty line and OPTIONS_HELP_MAN.
constexpr int OPTIONS_HELP_COLUMN = 20;

// The help's last line, where NAME is the program's.
#define OPTIONS_HELP_MAN "See man %s for the details, the messages and the exit status.\n"

// What a program is on its command line.
struct CartCommand {
    const char* name;              // the program's name, for its messages
    const char* usage;             // the usage line, ending in a line feed
    const char* help;              // its help text, each line ending in a line feed (above)
    int trouble;                   // the exit status of a usage error
    const CartOption* options;     // its options, in the order CartArgs keeps them
    int count;                     // how many (CART_MAX_OPTIONS at most)
    int min_operands;
    int max_operands;              // -1: no limit
    bool dash_operands;            // no options: an argument that starts with "-" is an operand too
                                   // (romgap's fill byte may have a sign)
};

// The command line as read: each option by its place in CartCommand::options.
struct CartArgs {
    bool given[CART_MAX_OPTIONS];
    const char* value[CART_MAX_OPTIONS];  // an option's value, when it takes one
    char spelled[CART_MAX_OPTIONS][32];   // how it was written ("-o", "--shift"), for messages
    char** operand;                       // the operands in order, in argv's own storage
    int operands;
    const char* many[OPTIONS_MOST_VALUES];  // the values of OPTIONS_MANY options, in order,
    int many_option[OPTIONS_MOST_VALUES];   // each with its option's place
    int many_count;
};

// Sets the program up (cart_start) and reads its command line into *args.
// Returns -1 when the program is to go on; otherwise the status main is to
// return: 0 after --help or --version, cmd->trouble after a usage error or
// when standard output failed for --help or --version ("PROGRAM: Write
// error.").
int options_begin(const CartCommand* cmd, int* argc, char*** argv, CartArgs* args);

// The values option o (an OPTIONS_MANY one) was given, in order: writes at
// most max of them at out and returns how many.
int options_values(const CartArgs* args, int o, const char** out, int max);

// A value the program cannot take: "PROGRAM: OPTION: TEXT", then the usage
// line, on standard error. Returns cmd->trouble.
int options_bad(const CartCommand* cmd, const char* option, const char* text);

// The usage line alone on standard error. Returns cmd->trouble.
int options_usage(const CartCommand* cmd);

// The farthest a shift moves (rompatch's --shift), either way: past it, no
// offset of a patch stays an offset.
constexpr std::int64_t OPTIONS_SHIFT_MOST = 0xFFFFFF;

// Reads a shift, decimal or 0x-hexadecimal with an optional sign, as
// rompatch takes --shift, into *shift. Returns null, or what is wrong with
// text, as the option's message says it: "Not a number." or "Out of range."
// (past OPTIONS_SHIFT_MOST). The page asks the same of a shift typed.
const char* options_shift(const char* text, std::int64_t* shift);

#endif
