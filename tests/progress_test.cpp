// SPDX-License-Identifier: Zlib
// progress_test.cpp -- the line of a long job (common/progress.h), drawn as
// CARTKIT_PROGRESS=now has it: at once and at every change of the
// percentage, whatever standard error is.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cartio.h"
#include "progress.h"

namespace {

void set_now(bool on)
{
#ifdef _WIN32
    _putenv_s("CARTKIT_PROGRESS", on ? "now" : "");
#else
    if (on)
        setenv("CARTKIT_PROGRESS", "now", 1);
    else
        unsetenv("CARTKIT_PROGRESS");
#endif
}

std::string line(const std::string& text)
{
    return "\r" + text;
}

std::string erased(std::size_t width)
{
    return "\r" + std::string(width, ' ') + "\r";
}

// What a job of total units writes on standard error, stepped through done.
std::string drawn(std::uint64_t total, const std::vector<std::uint64_t>& done, int quiet = 0)
{
    progress_program("romdiff");
    testing::internal::CaptureStderr();
    Progress p;
    progress_begin(&p, "making the patch", total, quiet);
    for (std::uint64_t d : done)
        progress_at(&p, d);
    progress_end(&p);
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(Progress, DrawsEachPercentageOnceAndErasesTheLine)
{
    set_now(true);
    const std::string head = "romdiff: making the patch: ";
    struct Case {
        std::uint64_t total;
        std::vector<std::uint64_t> done;
        std::vector<std::string> percents;
    };
    const Case cases[] = {
        {1000, {0, 5, 9, 10, 500, 500, 999, 1000}, {"0", "1", "50", "99", "100"}},
        // Past the total is done.
        {10, {0, 20}, {"0", "100"}},
        // So large a total that done * 100 would overflow.
        {UINT64_C(1) << 63, {0, UINT64_C(1) << 62, (UINT64_C(1) << 63) - 1}, {"0", "50", "99"}},
        {0, {0}, {"100"}},
    };
    for (const Case& c : cases) {
        std::string want;
        for (const std::string& n : c.percents)
            want += line(head + n + "%");
        // Every line is written over as wide as the widest before it.
        std::size_t width = head.size() + c.percents.back().size() + 1;
        want += erased(width);
        EXPECT_EQ(drawn(c.total, c.done), want) << c.total;
    }
    set_now(false);
}

TEST(Progress, ShowsNothingWhenQuietOrNotOnATerminal)
{
    // The tests' standard error is no terminal.
    set_now(false);
    EXPECT_EQ(drawn(100, {0, 50, 100}), "");
    set_now(true);
    EXPECT_EQ(drawn(100, {0, 50, 100}, 1), "");
    set_now(false);
}

TEST(Progress, AMessageErasesTheLineWhichIsDrawnAgainAfterIt)
{
    set_now(true);
    progress_program("romsum");
    testing::internal::CaptureStderr();
    Progress p;
    progress_begin(&p, "reading", 100, 0);
    progress_at(&p, 0);
    cart_warn("romsum", "Something.");
    progress_at(&p, 1);
    progress_end(&p);
    // With the line gone, a message has nothing to erase.
    cart_warn("romsum", "After.");
    const std::string shown = "romsum: reading: 0%";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              line(shown) + erased(shown.size()) + "romsum: Something.\n" + line("romsum: reading: 1%") +
                  erased(shown.size()) + "romsum: After.\n");
    set_now(false);
}
