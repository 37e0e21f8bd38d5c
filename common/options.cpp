// SPDX-License-Identifier: Zlib
// options.cpp -- reading a program's command line (options.h).

#include "options.h"

#include <cstring>

#include <cartkit/version.h>

#include "cartio.h"
#include "progress.h"

// Turns a program's command line into a CartArgs by the option table in its CartCommand.
// options_begin answers --help and --version first, then parses in one pass, checking conflicts
// and values as each option is met; it returns -1 when the program should go on, else the exit
// status. Mistakes end in the usage text and the command's trouble status. options_values and
// options_shift then serve the program on the collected values.
int options_usage(const CartCommand* cmd)
{
    cart_say(CART_KIND_ERROR, "%s", cmd->usage);
    return cmd->trouble;
}

int options_bad(const CartCommand* cmd, const char* option, const char* text)
{
    cart_say(CART_KIND_ERROR, "%s: %s: %s\n", cmd->name, option, text);
    return options_usage(cmd);
}

// --help and --version, anywhere before "--". Returns -1 when neither is
// given, else the status.
static int cart_help_version(const CartCommand* cmd, int argc, char** argv)
{
    // Scans ahead of the real parse, so a request is answered even beside unknown options. It does
    // not know which arguments are values: in "-o --help" the second word still asks for help.
    for (int k = 1; k < argc && std::strcmp(argv[k], "--") != 0; ++k) {
        const bool help = std::strcmp(argv[k], "--help") == 0;
        if (!help && std::strcmp(argv[k], "--version") != 0)
            continue;
        if (help) {
            std::fputs(cmd->usage, stdout);
            std::fputs(cmd->help, stdout);
            std::printf("  %-*s%s\n", OPTIONS_HELP_COLUMN - 2, "--help", "show this help and exit");
            std::printf("  %-*s%s\n", OPTIONS_HELP_COLUMN - 2, "--version", "show the name and the package version and exit");
            std::printf("\n" OPTIONS_HELP_MAN, cmd->name);
        } else
            std::printf("%s %s\n", cmd->name, CARTKIT_VERSION);
        // Output is buffered, so a failed write may show only at the flush; without this a lost
        // help text would end in status 0.
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return cart_fail(cmd->name, "Write error.", cmd->trouble);
        return 0;
    }
    return -1;
}

// The option that arg (an argument starting with "-") names, with its value
// when it is written in the same argument (*inline_value, else null); -1
// when the program takes no such option.
static int cart_find_option(const CartCommand* cmd, const char* arg, const char** inline_value)
{
    *inline_value = nullptr;
    if (arg[1] == '-') {
        const char* equals = std::strchr(arg, '=');
        const std::size_t n = equals ? static_cast<std::size_t>(equals - arg) : std::strlen(arg);
        for (int k = 0; k < cmd->count; ++k) {
            const char* name = cmd->options[k].name;
            // The whole name must match, without abbreviations: "--shift=8" is compared over 7
            // characters, and the length test keeps "--sh" from matching "--shift".
            if (name && std::strlen(name) == n && std::strncmp(name, arg, n) == 0) {
                if (equals)
                    *inline_value = equals + 1;
                return k;
            }
        }
        return -1;
    }
    for (int k = 0; k < cmd->count; ++k) {
        // A letter of 0 marks an option without a short form. Whatever follows the letter is the
        // value, so short options cannot be joined: "-ab" is -a with the value "b".
        if (cmd->options[k].letter != 0 && cmd->options[k].letter == arg[1]) {
            if (arg[2] != 0)
                *inline_value = arg + 2;
            return k;
        }
    }
    return -1;
}

// The length of the name an option was written with, without a value in the
// same argument ("--shift" of "--shift=8", "-o" of "-oOUT").
static std::size_t cart_option_length(const char* arg)
{
    if (arg[1] != '-')
        return 2;
    const char* equals = std::strchr(arg, '=');
    return equals ? static_cast<std::size_t>(equals - arg) : std::strlen(arg);
}

int options_begin(const CartCommand* cmd, int* argc, char*** argv, CartArgs* args)
{
    cart_start(argc, argv);
    progress_program(cmd->name);
    const int asked = cart_help_version(cmd, *argc, *argv);
    if (asked >= 0)
        return asked;
    *args = CartArgs{};
    char** v = *argv;
    // The operands are gathered at the front of argv, past the program's name.
    args->operand = v + 1;
    bool options = true;
    for (int k = 1; k < *argc; ++k) {
        const char* a = v[k];
        if (options && std::strcmp(a, "--") == 0) {
            options = false;
            continue;
        }
        if (!options || a[0] != '-' || a[1] == 0 || cmd->dash_operands) {
            // Gathering in place works because at most k - 1 operands come before, so the slot
            // written is never beyond v[k]. For "prog -o OUT a b", a moves to v[1] and b to v[2].
            args->operand[args->operands++] = v[k];
            continue;
        }
        const char* value;
        const int o = cart_find_option(cmd, a, &value);
        const int length = static_cast<int>(cart_option_length(a));
        const bool many = o >= 0 && (cmd->options[o].group & OPTIONS_MANY) != 0;
        if (o < 0 || (args->given[o] && !many)) {
            if (o < 0)
                cart_say(CART_KIND_ERROR, "%s: Unknown option %.*s.\n", cmd->name, length, a);
            else
                cart_say(CART_KIND_ERROR, "%s: %.*s: Given twice.\n", cmd->name, length, a);
            return options_usage(cmd);
        }
        // Known options' names are short: how this one was written, for
        // messages that name it.
        char* word = args->spelled[o];
        std::snprintf(word, sizeof args->spelled[o], "%.*s", length, a);
        const CartOption& opt = cmd->options[o];
        // Options sharing a positive group exclude one another; the OPTIONS_MANY flag is masked
        // off first, and group 0 excludes nothing.
        for (int j = 0; j < cmd->count; ++j) {
            const int group = opt.group & ~OPTIONS_MANY;
            if (args->given[j] && j != o && group > 0 && (cmd->options[j].group & ~OPTIONS_MANY) == group) {
                char text[sizeof args->spelled[j] + 16];
                std::snprintf(text, sizeof text, "Not with %s.", args->spelled[j]);
                return options_bad(cmd, word, text);
            }
        }
        if (!opt.value && value)
            return options_bad(cmd, word, "Takes no value.");
        if (opt.value && !value) {
            if (k + 1 == *argc)
                return options_bad(cmd, word, "Needs a value.");
            // The next argument is taken whatever it looks like, even "--" or one starting with
            // "-", and the loop then skips it.
            value = v[++k];
        }
        if (many) {
            // The room is shared by all repeatable options together.
            if (args->many_count == OPTIONS_MOST_VALUES)
                return options_bad(cmd, word, "Given too often.");
            args->many_option[args->many_count] = o;
            args->many[args->many_count++] = value;
        }
        args->given[o] = true;
        args->value[o] = value;
    }
    if (args->operands < cmd->min_operands || (cmd->max_operands >= 0 && args->operands > cmd->max_operands))
        return options_usage(cmd);
    return -1;
}

// Returns how many values option o was given, which can exceed max; only the first max are stored,
// in command-line order.
int options_values(const CartArgs* args, int o, const char** out, int max)
{
    int n = 0;
    for (int k = 0; k < args->many_count; ++k) {
        if (args->many_option[k] != o)
            continue;
        if (n < max)
            out[n] = args->many[k];
        ++n;
    }
    return n;
}

// Returns null on success, else the message text with *shift untouched. The sign comes before 0x:
// "-0x1F" gives -31, while "0x" or "+" alone is not a number.
const char* options_shift(const char* text, std::int64_t* shift)
{
    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (*p == 0)
        return "Not a number.";
    std::int64_t value = 0;
    for (; *p; ++p) {
        const int digit = *p >= '0' && *p <= '9'                ? *p - '0'
                          : base == 16 && *p >= 'a' && *p <= 'f' ? *p - 'a' + 10
                          : base == 16 && *p >= 'A' && *p <= 'F' ? *p - 'A' + 10
                                                                 : -1;
        if (digit < 0)
            return "Not a number.";
        value = value * base + digit;
        // Tested after each digit, so a long string of digits is turned away before value can keep
        // growing.
        if (value > OPTIONS_SHIFT_MOST)
            return "Out of range.";
    }
    *shift = negative ? -value : value;
    return nullptr;
}
