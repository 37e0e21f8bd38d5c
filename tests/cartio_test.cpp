// SPDX-License-Identifier: Zlib
// cartio_test.cpp -- the programs' plumbing as functions: inputs opened by
// name and read whole.

#include "cartio.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string bytes_of(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t k = 0; k < n; ++k)
        s[k] = static_cast<char>(k * 7 + k / 251);
    return s;
}

// Sizes either side of the limit, and of the first buffer a pipe is read into.
struct ReadCase {
    std::size_t size, limit;
    CartRead result;
} const Read_Cases[] = {
    {0, 10, CART_READ_OK},
    {10, 10, CART_READ_OK},
    {11, 10, CART_READ_TOO_LARGE},
    {65536, 65536, CART_READ_OK},
    {65537, 65536, CART_READ_TOO_LARGE},
    {65537, 1 << 20, CART_READ_OK},
    {300000, 1 << 20, CART_READ_OK},
    {300000, 299999, CART_READ_TOO_LARGE},
};

void expect_read(CartInput* in, const ReadCase& c, const std::string& bytes)
{
    unsigned char* data = reinterpret_cast<unsigned char*>(1);
    std::size_t size = 1;
    EXPECT_EQ(cart_input_read_all(in, c.limit, &data, &size), c.result) << c.size << " of " << c.limit;
    if (c.result == CART_READ_OK) {
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), bytes);
    } else {
        EXPECT_EQ(data, nullptr);
    }
    std::free(data);
}

TEST(CartInput, ReadsAFileWholeUpToTheLimit)
{
    std::string dir = make_temp_dir();
    for (const ReadCase& c : Read_Cases) {
        const std::string bytes = bytes_of(c.size);
        write_file(dir + "f", bytes);
        CartInput in;
        ASSERT_EQ(cart_input_open(&in, (dir + "f").c_str(), 0), 1);
        EXPECT_TRUE(in.file.regular);
        EXPECT_EQ(in.file.size, static_cast<std::int64_t>(c.size));
        expect_read(&in, c, bytes);
        cart_input_close(&in);
    }
}

TEST(CartInput, RefusesWhatTakeLeavesOut)
{
    std::string dir = make_temp_dir();
    write_file(dir + "f", "x");
    struct Case {
        std::string name;
        unsigned take;
        CartInputError error;
        const char* message;
    } cases[] = {
        {dir + "missing", CART_INPUT_STDIN | CART_INPUT_PIPE | CART_INPUT_DEVICE, CART_INPUT_NOT_FOUND,
         "File not found"},
        {dir, CART_INPUT_STDIN | CART_INPUT_PIPE | CART_INPUT_DEVICE, CART_INPUT_NOT_FOUND, "File not found"},
        {dir + "f", 0, CART_INPUT_OK, nullptr},
        // "-" is a name like any other unless standard input is asked for.
        {"-", CART_INPUT_PIPE, CART_INPUT_NOT_FOUND, "File not found"},
#ifdef _WIN32
        {"NUL", CART_INPUT_PIPE, CART_INPUT_NOT_REGULAR, "Not a regular file."},
        {"NUL", CART_INPUT_DEVICE, CART_INPUT_OK, nullptr},
#else
        {"/dev/zero", CART_INPUT_PIPE, CART_INPUT_NOT_REGULAR, "Not a regular file."},
        {"/dev/zero", CART_INPUT_DEVICE, CART_INPUT_OK, nullptr},
#endif
    };
    for (const Case& c : cases) {
        CartInput in;
        EXPECT_EQ(cart_input_open(&in, c.name.c_str(), c.take), c.error == CART_INPUT_OK) << c.name;
        EXPECT_EQ(in.error, c.error) << c.name;
        EXPECT_EQ(in.fp == nullptr, c.error != CART_INPUT_OK) << c.name;
        if (c.message) {
            EXPECT_STREQ(in.message, c.message) << c.name;
        }
        cart_input_close(&in);
    }
}

// A second name for the file at path.
void hard_link(const std::string& path, const std::string& other)
{
#ifdef _WIN32
    ASSERT_TRUE(CreateHardLinkA(other.c_str(), path.c_str(), nullptr));
#else
    ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
#endif
}

// A file with several names is written into once its content is complete,
// so that every name shows the new content; until then, and when the output
// is abandoned, every name shows the old.
TEST(CartOutput, FileWithHardLinksKeepsThem)
{
    std::string dir = make_temp_dir();
    const std::string old = "the old content, longer than the new";
    write_file(dir + "o", old);
    hard_link(dir + "o", dir + "other");
    for (bool commit : {false, true}) {
        CartOutput out;
        std::FILE* fp = cart_output_open(&out, (dir + "o").c_str());
        ASSERT_NE(fp, nullptr);
        std::fputs("new", fp);
        std::fflush(fp);
        EXPECT_EQ(read_file(dir + "other"), old);
        if (commit) {
            EXPECT_EQ(cart_output_commit(&out), 1);
        } else {
            cart_output_abort(&out);
        }
        EXPECT_EQ(read_file(dir + "o"), commit ? "new" : old);
        EXPECT_EQ(read_file(dir + "other"), commit ? "new" : old);
        EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"o", "other"}));
    }
#ifndef _WIN32
    struct stat a, b;
    ASSERT_EQ(stat((dir + "o").c_str(), &a), 0);
    ASSERT_EQ(stat((dir + "other").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
#endif
}

#ifndef _WIN32
// What may be written before the last checks and still be abandoned: only
// what goes through a temporary file. What cart_output_write writes follows
// what the stream wrote.
TEST(CartOutput, TellsWhatIsReplacedThroughATemporaryFile)
{
    std::string dir = make_temp_dir();
    write_file(dir + "file", "old");
    ASSERT_EQ(symlink((dir + "file").c_str(), (dir + "link").c_str()), 0);
    ASSERT_EQ(symlink((dir + "nothing").c_str(), (dir + "dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0600), 0);
    const struct {
        std::string name;
        int replaceable;
    } cases[] = {
        {dir + "file", 1}, {dir + "new", 1}, {dir + "link", 1}, {"-", 0}, {"/dev/null", 0},
        {dir + "fifo", 0}, {dir + "dangling", 0}, {dir, 0},
        // (A folder that is not there fails at the open, as any name would.)
        {dir + "no/such", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cart_output_replaceable(c.name.c_str()), c.replaceable) << c.name;
    CartOutput out;
    std::FILE* fp = cart_output_open(&out, (dir + "link").c_str());
    ASSERT_NE(fp, nullptr);
    std::fputs("ab", fp);
    const unsigned char more[] = {'c', 'd', 'e'};
    EXPECT_EQ(cart_output_write(&out, more, sizeof more), 1);
    EXPECT_EQ(read_file(dir + "file"), "old");
    ASSERT_EQ(cart_output_commit(&out), 1);
    EXPECT_EQ(read_file(dir + "file"), "abcde");
}

// Root may give a file to anyone; the replacement keeps the old owner and group.
TEST(CartOutput, ReplacementKeepsOwnerAndGroup)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another user";
    std::string dir = make_temp_dir();
    write_file(dir + "o", "old");
    ASSERT_EQ(chown((dir + "o").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((dir + "o").c_str(), 0640), 0);
    CartOutput out;
    std::FILE* fp = cart_output_open(&out, (dir + "o").c_str());
    ASSERT_NE(fp, nullptr);
    std::fputs("new", fp);
    ASSERT_EQ(cart_output_commit(&out), 1);
    EXPECT_EQ(read_file(dir + "o"), "new");
    struct stat st;
    ASSERT_EQ(stat((dir + "o").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_nlink, 1u);
}

TEST(CartInput, ReadsAPipeWholeUpToTheLimit)
{
    // A reader that stops at the limit leaves the writer with no reader.
    void (*old)(int) = std::signal(SIGPIPE, SIG_IGN);
    for (const ReadCase& c : Read_Cases) {
        const std::string bytes = bytes_of(c.size);
        FilledPipe p;
        fill_pipe(&p, bytes);
        CartInput in;
        EXPECT_EQ(cart_input_open(&in, p.name.c_str(), CART_INPUT_PIPE), 1);
        EXPECT_TRUE(in.file.pipe);
        expect_read(&in, c, bytes);
        cart_input_close(&in);
        close_pipe(&p);
    }
    std::signal(SIGPIPE, old);
}
#endif

}  // namespace
