// SPDX-License-Identifier: Zlib
// progress.h -- how far a long job has gone, as one line on standard error
// that is rewritten in place ("romdiff: making the BPS patch: 42%") and
// erased at the end: drawn only when standard error is a terminal (on
// Windows, a console), once the job has taken a second, and never with the
// program's --quiet. A message printed meanwhile (cart_fail, cart_warn)
// erases the line first, and the next step draws it again.
//
// For the tests, the environment variable CARTKIT_PROGRESS set to "now"
// draws the line on standard error whatever it is, from the start and at
// every change of the percentage, without looking at the clock, so that what
// is written can be compared byte for byte.

#ifndef CARTKIT_PROGRESS_H
#define CARTKIT_PROGRESS_H

#include <cstdint>

// One job's line. Plain fields, filled by progress_begin.
struct Progress {
    const char* what;        // what the program is doing ("making the BPS patch")
    std::uint64_t total;     // the units of the whole job
    std::uint64_t next;      // the count at which progress_at looks again
    std::uint64_t stride;    // units between two looks
    std::int64_t start;      // when the job began, in milliseconds
    std::int64_t drawn_at;   // when the line was drawn last
    int percent;             // the percentage drawn last, or -1
    int width;               // the length of the line on the terminal, 0 when none is
    bool on;                 // the line may be drawn
    bool now;                // CARTKIT_PROGRESS=now: drawn at once, by the percentage alone
};

// The program's name, which the line begins with: options_begin sets it.
void progress_program(const char* name);

// Starts a progress line for the program doing what ("making the BPS patch")
// over total units. Shows nothing unless standard error is a terminal and
// quiet is 0, and nothing before a second has passed.
void progress_begin(Progress* p, const char* what, std::uint64_t total, int quiet);

// The job has done done units of its total. Cheap: call it per block of
// work; it looks at the clock a few thousand times over the job at most and
// redraws the line at most a few times a second.
void progress_at(Progress* p, std::uint64_t done);

// Erases the line, if one was drawn; the job is over.
void progress_end(Progress* p);

// Erases the line shown, if any, so that a message can take its place (the
// messages of cartio.h call it). The job's next step draws it again.
void progress_clear();

#endif
