/*
 * Tests the file helpers: name cleaning in makeSafeFileName, UTF-8 to wide conversion in
 * utf8ToWide, the open functions that return descriptors, recursive file and block counting over a
 * folder tree, and the directory check. The name and conversion cases are parameterized, and
 * PrintTo gives each parameter a readable label built by caseName. The open and counting tests
 * work inside a ScopedTempDir, so the files they create stay under it.
 */
#include "client/FileHelpers.h"

#include "ScopedTempDir.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <ostream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Lumerant;

namespace
{

// Replaces the whole file with content in binary mode, so each test starts from exact bytes.
void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A short name for a test case: letters and digits as they are, other bytes in
// hex; long inputs by their start and end.
std::string caseName(const std::string& input)
{
    static const char hex[] = "0123456789abcdef";
    // Example: "a b" gives a_20b_len3. An input longer than 24 bytes shows only its first 6 and
    // last 8 bytes around ___, so 200 x's end in _len200.
    const auto escape = [](const std::string& part) {
        std::string name;
        for (const char ch : part)
        {
            // The cast to unsigned char comes first because isalnum is undefined for negative
            // values other than EOF.
            const auto byte = static_cast<unsigned char>(ch);
            if (std::isalnum(byte))
                name.push_back(ch);
            else
                name += std::string("_") + hex[byte >> 4] + hex[byte & 15];
        }
        return name;
    };
    const std::string shown = input.size() <= 24 ? escape(input)
                                                 : escape(input.substr(0, 6)) + "___" + escape(input.substr(input.size() - 8));
    return shown + "_len" + std::to_string(input.size());
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// makeSafeFileName

struct SafeNameCase
{
    std::string name;
    bool strict;
    std::string expected;
};

// Labels each parameter in gtest output by its mode and escaped name.
void PrintTo(const SafeNameCase& c, std::ostream* out)
{
    *out << (c.strict ? "strict_" : "lenient_") << caseName(c.name);
}

class MakeSafeFileName : public ::testing::TestWithParam<SafeNameCase>
{
};

TEST_P(MakeSafeFileName, FiltersCutsAndTrims)
{
    EXPECT_EQ(makeSafeFileName(GetParam().name, GetParam().strict), GetParam().expected);
}

// Both modes drop the listed punctuation, slash, dot, CR and LF, and strict mode also drops spaces
// and tabs. Filtering comes before the 128-byte cut, so 100 dots followed by 130 y's still give
// 128 y's. In the last case 126 x's plus a two-byte character fill exactly 128 bytes and are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, MakeSafeFileName,
    ::testing::Values(
        SafeNameCase{"my.sound/patch name", false, "mysoundpatch name"},
        SafeNameCase{"my.sound/patch name", true, "mysoundpatchname"},
        SafeNameCase{"a\"b#c@d,e;f:g<h>i*j^k|l?m\\n/o.p\rq\nr", false, "abcdefghijklmnopqr"},
        SafeNameCase{"a\"b#c@d,e;f:g<h>i*j^k|l?m\\n/o.p\rq\nr s\tt", true, "abcdefghijklmnopqrst"},
        SafeNameCase{"tab\tinside", false, "tab\tinside"},
        // Trailing white space goes, leading stays.
        SafeNameCase{"  lead and trail \t\v\f", false, "  lead and trail"},
        SafeNameCase{"name\v\f", true, "name"},
        SafeNameCase{"", false, ""},
        SafeNameCase{"...///", true, ""},
        SafeNameCase{"K\xc3\xb6nig \xe9\x9f\xb3", false, "K\xc3\xb6nig \xe9\x9f\xb3"},
        // At most 128 bytes.
        SafeNameCase{std::string(200, 'x'), false, std::string(128, 'x')},
        SafeNameCase{std::string(100, '.') + std::string(130, 'y'), true, std::string(128, 'y')},
        // Trimmed after the cut: a space as the 128th character goes too.
        SafeNameCase{std::string(127, 'x') + " tail", false, std::string(127, 'x')},
        // The cut never splits a UTF-8 character.
        SafeNameCase{std::string(127, 'x') + "\xc3\xa9z", false, std::string(127, 'x')},
        SafeNameCase{std::string(126, 'x') + "\xe9\x9f\xb3z", false, std::string(126, 'x')},
        SafeNameCase{std::string(125, 'x') + "\xf0\x9f\x8e\xb9z", false, std::string(125, 'x')},
        SafeNameCase{std::string(126, 'x') + "\xc3\xa9z", false, std::string(126, 'x') + "\xc3\xa9"}));

TEST(MakeSafeFileNameFlag, StrictFollowsEachCall)
{
    // The strict flag holds only for its own call; a strict call leaves the next lenient one
    // unchanged.
    EXPECT_EQ(makeSafeFileName("a b", true), "ab");
    EXPECT_EQ(makeSafeFileName("a b", false), "a b");
    EXPECT_EQ(makeSafeFileName("a b", true), "ab");
}

// utf8ToWide

struct WideCase
{
    const char* text;
    std::wstring expected;
};

void PrintTo(const WideCase& c, std::ostream* out)
{
    *out << (c.text != nullptr ? caseName(c.text) : std::string("null"));
}

class Utf8ToWide : public ::testing::TestWithParam<WideCase>
{
};

TEST_P(Utf8ToWide, ConvertsOrGivesEmpty)
{
    // Malformed input and a null pointer both give an empty string, never a partial one ("bad"
    // plus a stray byte gives nothing).
    EXPECT_EQ(utf8ToWide(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToWide,
    ::testing::Values(
        WideCase{"plain", L"plain"},
        WideCase{"", L""},
        WideCase{"K\xc3\xb6nig", L"K\u00f6nig"},
        WideCase{"\xe9\x9f\xb3", L"\u97f3"},
        WideCase{"\xf0\x9f\x8e\xb9", L"\U0001F3B9"},
        WideCase{"\xf4\x8f\xbf\xbf", L"\U0010FFFF"},
        WideCase{"bad\x80", L""},            // lone continuation byte
        WideCase{"\xc0\x80", L""},           // overlong zero
        WideCase{"\xe0\x80\xaf", L""},       // overlong slash
        WideCase{"\xed\xa0\x80", L""},       // surrogate
        WideCase{"\xf4\x90\x80\x80", L""},   // past U+10FFFF
        WideCase{"\xe9\x9f", L""},           // cut short by the end
        WideCase{"\xc3z", L""},              // cut short by another character
        WideCase{"\xf8\x88\x80\x80\x80", L""},
        WideCase{nullptr, L""}));

// Open helpers

class FileOpenHelpers : public ::testing::Test
{
protected:
    ScopedTempDir temp;
};

TEST_F(FileOpenHelpers, WritingKeepsOrEmptiesAnExistingFile)
{
    const std::string path = temp.file("f.bin");
    writeFile(path, "0123456789");

    // Without truncation the file keeps its length and writing starts at offset 0, so "ab"
    // replaces the first two bytes, giving ab23456789.
    int fd = openFileForWriting(path.c_str(), false);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "ab", 2), 2);
    ::close(fd);
    EXPECT_EQ(readFile(path), "ab23456789");

    // With truncation the same file is emptied on open.
    fd = openFileForWriting(path.c_str(), true);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(readFile(path), "");
}

TEST_F(FileOpenHelpers, WritingCreatesAMissingFileWriteOnly)
{
    const std::string path = temp.file("new.bin");
    // umask is cleared around the call, so the stat check sees exactly the mode the helper asked
    // for, 0666. It is restored at once.
    const mode_t oldMask = ::umask(0);
    const int fd = openFileForWriting(path.c_str(), false);
    ::umask(oldMask);
    ASSERT_GE(fd, 0);
    char ch;
    // A read on the write-only descriptor fails.
    EXPECT_EQ(::read(fd, &ch, 1), -1);
    ::close(fd);

    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
}

TEST_F(FileOpenHelpers, ReadingOpensFilesOnlyAndReadOnly)
{
    const std::string path = temp.file("f.bin");
    writeFile(path, "data");
    const int fd = openFileForReading(path.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "x", 1), -1);
    char buffer[4];
    EXPECT_EQ(::read(fd, buffer, 4), 4);
    ::close(fd);

    int result = openFileForReading(temp.file("missing").c_str());
    // errno is copied straight after each call, before the EXPECT macros run code that could
    // change it.
    int error = errno;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, ENOENT);
    // The temp directory itself cannot be opened for reading; the call fails with EISDIR.
    result = openFileForReading(temp.path().string().c_str());
    error = errno;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EISDIR);
    EXPECT_EQ(openFileForReading(nullptr), -1);
    EXPECT_EQ(openFileForWriting(nullptr, true), -1);
}

TEST_F(FileOpenHelpers, CallerFlagsAndModeAreUsed)
{
    const std::string path = temp.file("excl.bin");
    const mode_t oldMask = ::umask(0);
    const int fd = openFileWithMode(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
    ::umask(oldMask);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // The same call again fails with EEXIST, since O_EXCL refuses an existing file, which shows
    // the caller's flags are passed through.
    const int again = openFileWithMode(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
    const int error = errno;
    EXPECT_EQ(again, -1);
    EXPECT_EQ(error, EEXIST);

    const int readWrite = openFile(path.c_str(), O_RDWR);
    ASSERT_GE(readWrite, 0);
    EXPECT_EQ(::write(readWrite, "x", 1), 1);
    ::close(readWrite);
    EXPECT_EQ(openFile(temp.file("missing").c_str(), O_RDONLY), -1);
}

TEST_F(FileOpenHelpers, DescriptorsAreNotInherited)
{
    const std::string path = temp.file("f.bin");
    writeFile(path, "x");
    // One descriptor from each of the four open helpers. Each must carry FD_CLOEXEC, so it is
    // closed in a child after exec.
    const int descriptors[] = {openFileForReading(path.c_str()), openFileForWriting(path.c_str(), false),
                               openFile(path.c_str(), O_RDONLY), openFileWithMode(path.c_str(), O_RDONLY, 0)};
    for (const int fd : descriptors)
    {
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ::close(fd);
    }
}

// Folder counting

class FolderCounting : public ::testing::Test
{
protected:
    // top/
    //   a (0 bytes), b (1 byte)
    //   sub1/ c (512 bytes), deeper/ d (513 bytes)
    //   sub2/ (empty)
    void SetUp() override
    {
        top = temp.path() / "top";
        std::filesystem::create_directories(top / "sub1" / "deeper");
        std::filesystem::create_directories(top / "sub2");
        writeFile((top / "a").string(), "");
        writeFile((top / "b").string(), "b");
        writeFile((top / "sub1" / "c").string(), std::string(512, 'c'));
        writeFile((top / "sub1" / "deeper" / "d").string(), std::string(513, 'd'));
    }

    Poco::Path topPath() const { return Poco::Path(top.string()); }

    ScopedTempDir temp;
    std::filesystem::path top;
};

TEST_F(FolderCounting, CountsFilesAndOnlyTopLevelFolders)
{
    // There are four files at any depth. With folders counted, only sub1 and sub2 are added, not
    // deeper, which makes 6. Counting from sub1 gives c, d and deeper, which makes 3.
    EXPECT_EQ(countFilesInFolder(topPath(), false), 4);
    EXPECT_EQ(countFilesInFolder(topPath(), true), 6);
    EXPECT_EQ(countFilesInFolder(Poco::Path((top / "sub1").string()), true), 3);
}

TEST_F(FolderCounting, CountsBlocksRoundedUpPerFile)
{
    // Blocks are size divided by block size, rounded up, per file. At 512: a 0, b 1, c 1, d 2,
    // total 4. At 1 they are the byte total, 1026. At 1 MiB every non-empty file is one block,
    // total 3. A zero or negative block size gives 0.
    EXPECT_EQ(countBlocksInFolder(topPath(), 512), 0 + 1 + 1 + 2);
    EXPECT_EQ(countBlocksInFolder(topPath(), 1), 0 + 1 + 512 + 513);
    EXPECT_EQ(countBlocksInFolder(topPath(), 1 << 20), 3);
    EXPECT_EQ(countBlocksInFolder(topPath(), 0), 0);
    EXPECT_EQ(countBlocksInFolder(topPath(), -4), 0);
}

TEST_F(FolderCounting, MissingFolderCountsNothing)
{
    // A folder that does not exist counts 0 files and 0 blocks instead of failing.
    const Poco::Path missing((temp.path() / "missing").string());
    EXPECT_EQ(countFilesInFolder(missing, true), 0);
    EXPECT_EQ(countBlocksInFolder(missing, 512), 0);
}

TEST_F(FolderCounting, LinksAreFollowedButNeverInALoop)
{
    // Adds three links: a directory link from sub1 back to top, a file link to c inside sub2, and
    // a link to a path that does not exist.
    std::filesystem::create_symlink(top, top / "sub1" / "loop");          // back to the top
    std::filesystem::create_symlink(top / "sub1" / "c", top / "sub2" / "c-link");
    std::filesystem::create_symlink(top / "nowhere", top / "dangling");

    // The linked file counts; the loop and the dangling link add nothing and
    // do not end the walk.
    EXPECT_EQ(countFilesInFolder(topPath(), false), 5);
    EXPECT_EQ(countFilesInFolder(topPath(), true), 7);
    // c-link adds one 512-byte block. The 7 counted with folders are the 5 files plus sub1 and
    // sub2.
    EXPECT_EQ(countBlocksInFolder(topPath(), 512), 0 + 1 + 1 + 2 + 1);
}

TEST(IsDirectoryNoThrow, FoldersFilesAndMissingPaths)
{
    ScopedTempDir temp;
    writeFile(temp.file("f"), "x");
    // Returns true for a directory and false for a file or a missing path, without throwing.
    EXPECT_TRUE(isDirectoryNoThrow(Poco::File(temp.path().string())));
    EXPECT_FALSE(isDirectoryNoThrow(Poco::File(temp.file("f"))));
    EXPECT_FALSE(isDirectoryNoThrow(Poco::File(temp.file("missing"))));
}
