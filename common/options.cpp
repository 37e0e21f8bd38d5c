// options.cpp -- reading a program's command line (options.h).

#include "options.h"

#include <cstring>

#include "cartio.h"

// The package version, which the build passes from the project's own.
#ifndef CARTKIT_VERSION
#error "CARTKIT_VERSION: the build defines it as the package version"
#endif

int cart_usage(const CartCommand* cmd)
{
    std::fputs(cmd->usage, stderr);
    return cmd->trouble;
}

int cart_bad_option(const CartCommand* cmd, const char* option, const char* text)
{
    std::fprintf(stderr, "%s: %s: %s\n", cmd->name, option, text);
    return cart_usage(cmd);
}

// --help and --version, anywhere before "--". Returns -1 when neither is
// given, else the status.
static int cart_help_version(const CartCommand* cmd, int argc, char** argv)
{
    for (int k = 1; k < argc && std::strcmp(argv[k], "--") != 0; ++k) {
        const bool help = std::strcmp(argv[k], "--help") == 0;
        if (!help && std::strcmp(argv[k], "--version") != 0)
            continue;
        if (help)
            std::fputs(cmd->usage, stdout);
        else
            std::printf("%s %s\n", cmd->name, CARTKIT_VERSION);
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
            if (name && std::strlen(name) == n && std::strncmp(name, arg, n) == 0) {
                if (equals)
                    *inline_value = equals + 1;
                return k;
            }
        }
        return -1;
    }
    for (int k = 0; k < cmd->count; ++k) {
        if (cmd->options[k].letter != 0 && cmd->options[k].letter == arg[1]) {
            if (arg[2] != 0)
                *inline_value = arg + 2;
            return k;
        }
    }
    return -1;
}

// The name an option was written with, without a value in the same
// argument ("--shift" of "--shift=8", "-o" of "-oOUT"), for messages.
static void cart_option_word(const char* arg, char* word, std::size_t room)
{
    const bool long_form = arg[1] == '-';
    std::size_t n = 0;
    while (arg[n] != 0 && n + 1 < room && (long_form ? arg[n] != '=' : n < 2))
        ++n;
    std::memcpy(word, arg, n);
    word[n] = 0;
}

int cart_begin(const CartCommand* cmd, int* argc, char*** argv, CartArgs* args)
{
    cart_start(argc, argv);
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
            args->operand[args->operands++] = v[k];
            continue;
        }
        const char* value;
        const int o = cart_find_option(cmd, a, &value);
        char* word = o >= 0 ? args->spelled[o] : nullptr;
        char unknown[sizeof args->spelled[0]];
        cart_option_word(a, word && !args->given[o] ? word : unknown, sizeof unknown);
        if (o < 0 || args->given[o]) {
            char text[sizeof unknown + 32];
            std::snprintf(text, sizeof text, o < 0 ? "Unknown option %s." : "%s: Given twice.", unknown);
            std::fprintf(stderr, "%s: %s\n", cmd->name, text);
            return cart_usage(cmd);
        }
        const CartOption& opt = cmd->options[o];
        for (int j = 0; j < cmd->count; ++j) {
            if (args->given[j] && opt.group != 0 && cmd->options[j].group == opt.group) {
                char text[2 * sizeof unknown + 16];
                std::snprintf(text, sizeof text, "Not with %s.", args->spelled[j]);
                return cart_bad_option(cmd, word, text);
            }
        }
        if (!opt.value && value)
            return cart_bad_option(cmd, word, "Takes no value.");
        if (opt.value && !value) {
            if (k + 1 == *argc)
                return cart_bad_option(cmd, word, "Needs a value.");
            value = v[++k];
        }
        args->given[o] = true;
        args->value[o] = value;
    }
    if (args->operands < cmd->min_operands || (cmd->max_operands >= 0 && args->operands > cmd->max_operands))
        return cart_usage(cmd);
    return -1;
}
