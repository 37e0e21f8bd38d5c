// SPDX-License-Identifier: Zlib
// progress.cpp -- the line that tells how far a long job has gone
// (progress.h).

#include "progress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#include <unistd.h>
#endif

// The program's name, for the line.
static const char* progress_name = "";

// The job whose line is on the terminal, or null.
static Progress* progress_shown = nullptr;

// How long a job goes before its line is drawn, and between two draws.
constexpr std::int64_t PROGRESS_DELAY_MS = 1000;
constexpr std::int64_t PROGRESS_REDRAW_MS = 200;

// How many times, at most, progress_at looks at the clock over a job.
constexpr std::uint64_t PROGRESS_LOOKS = 4096;

void progress_program(const char* name)
{
    progress_name = name;
}

static std::int64_t progress_clock()
{
#ifdef _WIN32
    return static_cast<std::int64_t>(GetTickCount64());
#else
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
#endif
}

// Whether standard error is a terminal the line can be drawn on: on Windows
// a console (the null device is a character device too, which _isatty
// takes); on the page, never.
static bool progress_terminal()
{
#if defined(__EMSCRIPTEN__)
    return false;
#elif defined(_WIN32)
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

void progress_begin(Progress* p, const char* what, std::uint64_t total, int quiet)
{
    std::memset(p, 0, sizeof *p);
    p->what = what;
    p->total = total;
    p->percent = -1;
    const char* test = std::getenv("CARTKIT_PROGRESS");
    p->now = test && std::strcmp(test, "now") == 0;
    p->on = !quiet && (p->now || progress_terminal());
    p->stride = total / PROGRESS_LOOKS > 0 ? total / PROGRESS_LOOKS : 1;
    if (p->on)
        p->start = p->drawn_at = progress_clock();
}

// The percentage of the job that done units are, 0 to 100.
static int progress_percent(const Progress* p, std::uint64_t done)
{
    if (p->total == 0 || done >= p->total)
        return 100;
    if (p->total <= UINT64_MAX / 100)
        return static_cast<int>(done * 100 / p->total);
    // done * 100 would overflow; a hundredth of so large a total is near
    // enough, short of the end.
    const std::uint64_t percent = done / (p->total / 100);
    return percent < 99 ? static_cast<int>(percent) : 99;
}

// Writes the line anew over the one drawn before.
static void progress_draw(Progress* p, int percent)
{
    char line[256];
    int n = std::snprintf(line, sizeof line, "\r%s: %s: %d%%", progress_name, p->what, percent);
    if (n < 0)
        return;
    if (n >= static_cast<int>(sizeof line))
        n = static_cast<int>(sizeof line) - 1;
    // A shorter line than the one drawn before leaves none of its tail.
    int width = n - 1;
    while (n < static_cast<int>(sizeof line) - 1 && width < p->width) {
        line[n++] = ' ';
        ++width;
    }
    std::fwrite(line, 1, static_cast<std::size_t>(n), stderr);
    std::fflush(stderr);
    p->width = n - 1;
    p->percent = percent;
    progress_shown = p;
}

static void progress_erase(Progress* p)
{
    if (p->width == 0)
        return;
    char blank[258];
    int n = p->width < 256 ? p->width : 256;
    blank[0] = '\r';
    std::memset(blank + 1, ' ', static_cast<std::size_t>(n));
    blank[n + 1] = '\r';
    std::fwrite(blank, 1, static_cast<std::size_t>(n) + 2, stderr);
    std::fflush(stderr);
    p->width = 0;
    p->percent = -1;
}

void progress_at(Progress* p, std::uint64_t done)
{
    if (!p->on || done < p->next)
        return;
    p->next = done + p->stride;
    const int percent = progress_percent(p, done);
    if (percent == p->percent)
        return;
    if (!p->now) {
        const std::int64_t t = progress_clock();
        if (t - p->start < PROGRESS_DELAY_MS || (p->width != 0 && t - p->drawn_at < PROGRESS_REDRAW_MS))
            return;
        p->drawn_at = t;
    }
    progress_draw(p, percent);
}

void progress_end(Progress* p)
{
    progress_erase(p);
    if (progress_shown == p)
        progress_shown = nullptr;
    p->on = false;
}

void progress_clear()
{
    if (progress_shown)
        progress_erase(progress_shown);
}
