/*
 * Tests a binary file reader by driving its open, read, seek, getPosition, getSize, readAll and
 * close calls against real files in a temporary folder. With no file open, a reader reports size 0
 * and position -1. Opening another file switches to it and resets the position, and a failed open
 * leaves the reader closed. A read either fills the whole request or fails. Seek takes origin 0 as
 * the start, 1 as the current position and anything else as the end, and refuses positions before
 * the start. A failed open calls an error handler set through a static setter; a true answer makes
 * open try again, and TearDown clears the handler after each test. Sparse files past 2, 4 and 8
 * GiB check 64-bit sizes and offsets.
 */
#include "client/BinaryFileRead.h"
#include "client/MD5.h"

#include "ScopedTempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Lumerant;

namespace
{

// Replaces any earlier content. The ASSERT inside this void helper only returns from the helper,
// so the calling test carries on after a failed write.
void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
    ASSERT_TRUE(out.good()) << path;
}

// The same seed always gives the same text; char() keeps the low byte of each 32-bit draw, so zero
// bytes can occur.
std::string randomText(size_t length, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::string text(length, '\0');
    for (auto& ch : text)
        ch = char(generator());
    return text;
}

// Answers from a script, then false; counts the calls and checks the arguments.
class ScriptedHandler : public BinaryFileRead::ErrorHandler
{
public:
    explicit ScriptedHandler(std::vector<bool> script, std::string createOnSecondCall = {})
        : answers(std::move(script)), fileToCreate(std::move(createOnSecondCall))
    {
    }

    bool handleOpenError(BinaryFileRead& reader, const char* path) override
    {
        lastReader = &reader;
        lastPath = path;
        // Past the end of the script the answer is false, which ends open's retries; a script of
        // 20 trues therefore yields 21 calls.
        const bool answer = calls < answers.size() && answers[calls];
        ++calls;
        // calls has already been incremented, so the file appears during the second call and only
        // the attempt after it can find it.
        if (!fileToCreate.empty() && calls == 2)
            writeFile(fileToCreate, "late");
        return answer;
    }

    size_t calls = 0;
    BinaryFileRead* lastReader = nullptr;
    std::string lastPath;

private:
    std::vector<bool> answers;
    std::string fileToCreate;
};

} // namespace

class BinaryFileReadTest : public ::testing::Test
{
protected:
    // The handler is set for the whole class, so it is cleared after each test; otherwise a later
    // test would reach a handler object that no longer exists.
    void TearDown() override { BinaryFileRead::setErrorHandler(nullptr); }

    ScopedTempDir temp;
};

TEST_F(BinaryFileReadTest, NewAndClosedReaderHaveNoFile)
{
    BinaryFileRead reader;
    char byte;
    EXPECT_EQ(reader.getSize(), 0);
    EXPECT_FALSE(reader.read(&byte, 1));
    EXPECT_FALSE(reader.seek(0, 0));
    EXPECT_EQ(reader.getPosition(), -1);

    const std::string path = temp.file("f.bin");
    writeFile(path, "hello");
    ASSERT_TRUE(reader.open(path.c_str()));
    EXPECT_EQ(reader.getSize(), 5);
    reader.close();
    EXPECT_EQ(reader.getSize(), 0);
    EXPECT_FALSE(reader.read(&byte, 1));
    reader.close(); // closing twice is harmless
}

TEST_F(BinaryFileReadTest, ReadsSequentiallyAndFailsOnShortRead)
{
    const std::string path = temp.file("f.bin");
    writeFile(path, "0123456789");
    BinaryFileRead reader;
    ASSERT_TRUE(reader.open(path.c_str()));
    EXPECT_EQ(reader.getPosition(), 0);

    char buffer[16] = {};
    ASSERT_TRUE(reader.read(buffer, 4));
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(reader.getPosition(), 4);
    // A zero-length read succeeds even though it moves nothing.
    EXPECT_TRUE(reader.read(buffer, 0));

    // Only six bytes are left: asking for more is a failure, not a partial success.
    EXPECT_FALSE(reader.read(buffer, 8));
    // After the failed 8-byte read not even one byte can be read, so the failure did not leave the
    // position at 4.
    EXPECT_FALSE(reader.read(buffer, 1));
}

// One seek check: the reader is first placed at start, then moved by offset from origin; the
// position is checked only when ok is true.
struct SeekCase
{
    int64_t start;
    int64_t offset;
    int32_t origin;
    bool ok;
    int64_t position; // expected after the seek when ok
};

// Lets gtest print a case as at5_by3_origin0 in failure messages instead of raw bytes.
void PrintTo(const SeekCase& c, std::ostream* out)
{
    *out << "at" << c.start << "_by" << c.offset << "_origin" << c.origin;
}

class BinaryFileReadSeek : public BinaryFileReadTest, public ::testing::WithParamInterface<SeekCase>
{
};

TEST_P(BinaryFileReadSeek, MovesByOrigin)
{
    const std::string path = temp.file("f.bin");
    writeFile(path, "0123456789");
    BinaryFileRead reader;
    ASSERT_TRUE(reader.open(path.c_str()));
    ASSERT_TRUE(reader.seek(GetParam().start, 0));

    EXPECT_EQ(reader.seek(GetParam().offset, GetParam().origin), GetParam().ok);
    if (GetParam().ok)
    {
        EXPECT_EQ(reader.getPosition(), GetParam().position);
        char ch;
        // The file holds the digits 0 to 9, so the byte at position p is '0'+p; positions past the
        // end have nothing to read.
        if (GetParam().position < 10)
        {
            ASSERT_TRUE(reader.read(&ch, 1));
            EXPECT_EQ(ch, char('0' + GetParam().position));
        }
    }
}

// With the 10-byte file, -3 from the end lands on 7, and origin 7 behaves like the end, so -1
// gives 9. Moving -6 from 5 would reach -1 and is refused, as is -1 from the start.
INSTANTIATE_TEST_SUITE_P(
    Origins, BinaryFileReadSeek,
    ::testing::Values(SeekCase{5, 3, 0, true, 3},     // from the start
                      SeekCase{5, 2, 1, true, 7},     // from the current position
                      SeekCase{5, -5, 1, true, 0},
                      SeekCase{5, -3, 2, true, 7},    // from the end
                      SeekCase{5, -1, 7, true, 9},    // any other origin means the end
                      SeekCase{0, 20, 0, true, 20},   // past the end is allowed
                      SeekCase{5, -1, 0, false, 0},   // before the start is not
                      SeekCase{5, -6, 1, false, 0}));

TEST_F(BinaryFileReadTest, OpenOnOpenReaderSwitchesFiles)
{
    const std::string first = temp.file("first.bin");
    const std::string second = temp.file("second.bin");
    writeFile(first, "first file");
    writeFile(second, "2nd");
    BinaryFileRead reader;
    ASSERT_TRUE(reader.open(first.c_str()));
    ASSERT_TRUE(reader.seek(4, 0));
    // Opening the second file while the first is open needs no close, and the position restarts at
    // 0 even though the first was at 4.
    ASSERT_TRUE(reader.open(second.c_str()));
    EXPECT_EQ(reader.getSize(), 3);
    EXPECT_EQ(reader.getPosition(), 0);

    // A failed open leaves the reader closed, not holding the previous file.
    EXPECT_FALSE(reader.open(temp.file("missing").c_str()));
    EXPECT_EQ(reader.getSize(), 0);
    char ch;
    EXPECT_FALSE(reader.read(&ch, 1));
}

TEST_F(BinaryFileReadTest, OpenRefusesFoldersAndMissingFiles)
{
    BinaryFileRead reader;
    // A folder path is refused like a missing file, and so are empty and null paths.
    EXPECT_FALSE(reader.open(temp.path().string().c_str()));
    EXPECT_FALSE(reader.open(temp.file("missing").c_str()));
    EXPECT_FALSE(reader.open(""));
    EXPECT_FALSE(reader.open(nullptr));
}

// answers is the handler's script. expectedCalls counts the failed attempts, one more than the
// leading trues whether the script ends in false or runs out.
struct RetryCase
{
    std::vector<bool> answers;
    size_t expectedCalls;
};

void PrintTo(const RetryCase& c, std::ostream* out)
{
    *out << "tries" << c.expectedCalls;
}

class BinaryFileReadRetry : public BinaryFileReadTest, public ::testing::WithParamInterface<RetryCase>
{
};

TEST_P(BinaryFileReadRetry, HandlerDecidesHowOftenOpenIsTried)
{
    ScriptedHandler handler(GetParam().answers);
    BinaryFileRead::setErrorHandler(&handler);
    const std::string path = temp.file("missing.bin");
    BinaryFileRead reader;
    // Every attempt fails because the file never exists, so the handler alone decides when open
    // stops.
    EXPECT_FALSE(reader.open(path.c_str()));
    EXPECT_EQ(handler.calls, GetParam().expectedCalls);
    EXPECT_EQ(handler.lastReader, &reader);
    EXPECT_EQ(handler.lastPath, path);
}

INSTANTIATE_TEST_SUITE_P(Answers, BinaryFileReadRetry,
                         ::testing::Values(RetryCase{{false}, 1},
                                           RetryCase{{true, true, false}, 3},
                                           RetryCase{std::vector<bool>(20, true), 21}));

TEST_F(BinaryFileReadTest, RetryThatFindsTheFileSucceeds)
{
    const std::string path = temp.file("late.bin");
    // The handler answers true twice and writes the file during the second call, so the third
    // attempt opens it and its size is the four bytes of "late".
    ScriptedHandler handler({true, true}, path); // the file appears during the second call
    BinaryFileRead::setErrorHandler(&handler);
    BinaryFileRead reader;
    ASSERT_TRUE(reader.open(path.c_str()));
    EXPECT_EQ(handler.calls, 2u);
    EXPECT_EQ(reader.getSize(), 4);
}

TEST_F(BinaryFileReadTest, NullHandlerRestoresGivingUpAtOnce)
{
    ScriptedHandler handler({true, true, true});
    BinaryFileRead::setErrorHandler(&handler);
    // Passing null after a handler removes it, so a failed open gives up at once without calling
    // the old one.
    BinaryFileRead::setErrorHandler(nullptr);
    BinaryFileRead reader;
    EXPECT_FALSE(reader.open(temp.file("missing.bin").c_str()));
    EXPECT_EQ(handler.calls, 0u);
}

TEST_F(BinaryFileReadTest, ReadAllReturnsWholeFileFromAnyPosition)
{
    const std::string path = temp.file("f.bin");
    const std::string content = randomText(300000, 1);
    writeFile(path, content);
    BinaryFileRead reader;
    ASSERT_TRUE(reader.open(path.c_str()));
    // readAll ignores the current position (1234 here) and replaces the string's earlier contents
    // instead of appending to them.
    ASSERT_TRUE(reader.seek(1234, 0));
    std::string out = "previous contents";
    ASSERT_TRUE(reader.readAll(out));
    EXPECT_EQ(out, content);

    const std::string empty = temp.file("empty.bin");
    writeFile(empty, "");
    // An empty file is a success with an empty result; a reader with no file fails.
    ASSERT_TRUE(reader.open(empty.c_str()));
    ASSERT_TRUE(reader.readAll(out));
    EXPECT_TRUE(out.empty());

    BinaryFileRead closed;
    EXPECT_FALSE(closed.readAll(out));
}

TEST_F(BinaryFileReadTest, ReadAllOfFileThatShrankFails)
{
    const std::string path = temp.file("f.bin");
    writeFile(path, "abcdefghij");
    BinaryFileRead reader;
    ASSERT_TRUE(reader.open(path.c_str()));
    // The file shrinks to four bytes after open. readAll fails but leaves out ten bytes long: the
    // four remaining bytes followed by six zero bytes.
    ASSERT_EQ(::truncate(path.c_str(), 4), 0);

    std::string out;
    EXPECT_FALSE(reader.readAll(out));
    EXPECT_EQ(out, std::string("abcd") + std::string(6, '\0'));
}

TEST_F(BinaryFileReadTest, ChunkedDigestEqualsDigestOfWholeContent)
{
    const std::string path = temp.file("f.bin");
    // Three full 131072-byte chunks plus a 4321-byte tail, so the last read is shorter than the
    // buffer.
    const std::string content = randomText(3 * 131072 + 4321, 2);
    writeFile(path, content);

    uint8_t expected[md5DigestSize];
    MD5Context whole;
    md5Init(&whole);
    md5Update(&whole, content.data(), uint32_t(content.size()));
    md5Final(expected, &whole);

    BinaryFileRead reader;
    ASSERT_TRUE(reader.open(path.c_str()));
    MD5Context context;
    md5Init(&context);
    std::vector<uint8_t> chunk(131072);
    int64_t remaining = reader.getSize();
    while (remaining > 0)
    {
        // Each read asks for what remains, capped at the buffer size, because a read longer than
        // the rest of the file fails.
        const size_t n = size_t(std::min<int64_t>(remaining, int64_t(chunk.size())));
        ASSERT_TRUE(reader.read(chunk.data(), n));
        md5Update(&context, chunk.data(), uint32_t(n));
        remaining -= int64_t(n);
    }
    uint8_t digest[md5DigestSize];
    md5Final(digest, &context);
    EXPECT_EQ(md5DigestToText(digest), md5DigestToText(expected));
}

class BinaryFileReadLargeFile : public BinaryFileReadTest, public ::testing::WithParamInterface<int64_t>
{
};

// Sparse files: sizes past 2 GiB and 4 GiB, where 32-bit offsets turn negative or wrap.
TEST_P(BinaryFileReadLargeFile, SizeSeekAndReadNearTheEnd)
{
    const int64_t size = GetParam();
    const std::string path = temp.file("large.bin");
    const std::string marker = "end-of-large-file";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate makes a sparse file of the full size without writing data; errno is saved at
        // once because close could overwrite it.
        const bool sized = ::ftruncate(fd, off_t(size)) == 0;
        const int error = errno;
        if (!sized)
        {
            ::close(fd);
            // File systems that cannot hold a file this large skip the test instead of failing it.
            GTEST_SKIP() << "no sparse file of " << size << " bytes here: " << std::strerror(error);
        }
        // The marker fills the last bytes so that reads near the end can be told apart from the
        // zero-filled hole before it.
        ASSERT_EQ(::pwrite(fd, marker.data(), marker.size(), off_t(size) - off_t(marker.size())),
                  ssize_t(marker.size()));
        ::close(fd);
    }

    BinaryFileRead reader;
    ASSERT_TRUE(reader.open(path.c_str()));
    EXPECT_EQ(reader.getSize(), size);

    const int64_t markerAt = size - int64_t(marker.size());
    ASSERT_TRUE(reader.seek(-int64_t(marker.size()), 2));
    EXPECT_EQ(reader.getPosition(), markerAt);
    std::string got(marker.size(), '\0');
    ASSERT_TRUE(reader.read(got.data(), got.size()));
    EXPECT_EQ(got, marker);
    EXPECT_EQ(reader.getPosition(), size);
    char ch;
    EXPECT_FALSE(reader.read(&ch, 1));

    // Absolute and relative seeks land past the 32-bit range too.
    ASSERT_TRUE(reader.seek(markerAt - 8, 0));
    EXPECT_EQ(reader.getPosition(), markerAt - 8);
    ASSERT_TRUE(reader.seek(8, 1));
    EXPECT_EQ(reader.getPosition(), markerAt);
    char first;
    ASSERT_TRUE(reader.read(&first, 1));
    EXPECT_EQ(first, marker[0]);

    // A read across the hole and into the marker.
    ASSERT_TRUE(reader.seek(markerAt - 4, 0));
    std::string span(8, 'x');
    ASSERT_TRUE(reader.read(span.data(), span.size()));
    // The hole reads as zero bytes: four of them, then the first four marker characters, "end-".
    EXPECT_EQ(span, std::string(4, '\0') + marker.substr(0, 4));

    reader.close();
    ASSERT_EQ(::unlink(path.c_str()), 0);
}

// 2^31 is one past the largest int32, and 2^32 + 4099 and 9 GiB + 1 also exceed 32 unsigned bits,
// where an offset narrowed to 32 bits would wrap.
INSTANTIATE_TEST_SUITE_P(Sizes, BinaryFileReadLargeFile,
                         ::testing::Values(int64_t(1) << 31,                    // 2 GiB
                                           (int64_t(3) << 30) + 5,               // 3 GiB
                                           (int64_t(1) << 32) + 4099,            // past 4 GiB
                                           (int64_t(9) << 30) + 1));             // past 8 GiB
