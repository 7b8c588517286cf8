// The vesk-make-update-archive program as the process-level runs use it: the
// archive it writes is read back with JUCE's zip reader (the one the
// application validates archives with) and its digests checked with JUCE's
// MD5, neither of which shares code with the POCO writer.
#include "ChildProcess.h"
#include "ScopedTempDir.h"

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Upper bound on one run of the child program.
constexpr auto hangBound = 30s;

// Exit code, standard output split into lines, and standard error as one string.
struct Run
{
    int rc = 0;
    std::vector<std::string> lines;
    std::string errors;
};

// Runs the program named by VESK_UPDATE_ARCHIVE_PROGRAM, waits up to hangBound for it to exit,
// then collects its output.
Run run (const std::vector<std::string>& args)
{
    ChildProcess program (VESK_UPDATE_ARCHIVE_PROGRAM, args);
    Run r;
    r.rc = program.waitForExit (hangBound);
    r.lines = program.lines();
    r.errors = program.errors();
    return r;
}

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), {});
}

// An archive's entries as JUCE reads them: name to bytes, and the names in order.
struct Unpacked
{
    std::vector<std::string> names;
    std::map<std::string, std::string> bytes;
};

// Reads each entry fully and checks its length against the size in the zip directory. An entry
// whose stream cannot be opened is recorded as a failure and stored empty.
Unpacked unpack (const fs::path& archive)
{
    Unpacked out;
    juce::ZipFile zip (juce::File (archive.string()));
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
        EXPECT_NE (in, nullptr) << entry->filename;
        juce::MemoryBlock block;
        if (in != nullptr)
            in->readIntoMemoryBlock (block);
        EXPECT_EQ (static_cast<juce::int64> (block.getSize()), entry->uncompressedSize) << entry->filename;
        out.names.push_back (entry->filename.toStdString());
        out.bytes[entry->filename.toStdString()] = std::string (static_cast<const char*> (block.getData()),
                                                                block.getSize());
    }
    return out;
}

std::string md5 (const std::string& bytes)
{
    return juce::MD5 (bytes.data(), bytes.size()).toHexString().toStdString();
}

// Splits on '\n' without producing a trailing empty line: "a\nb\n" gives {"a","b"} and "a\n\nb"
// gives {"a","","b"}. That is why the final newline of install.info is checked separately.
std::vector<std::string> splitLines (const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size())
    {
        const auto end = text.find ('\n', start);
        lines.push_back (text.substr (start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// What every archive must hold, whatever the options: the entries in order,
// install.info naming the payload files with digests of their bytes, the
// printed lines agreeing with both, and a list that offers the archive.
TEST (UpdateArchiveProgram, WritesAnArchiveAndListThatAgreeWithWhatItPrints)
{
    // The first case takes all defaults. Archive names lowercase the product, turn spaces into
    // hyphens and keep underscores: "Vesk dornhelia" 2.0.1 becomes vesk-dornhelia-2.0.1.zip.
    const struct
    {
        std::vector<std::string> options;
        std::string product, version, architecture, timeEstimate;
        std::uint64_t payloadBytes;
        std::string archiveName;
    } cases[] = {
        { {}, "Vesk ulvek", "1.1", "cm3", "20", 524288, "vesk-ulvek-1.1.zip" },
        { { "--product", "Vesk dornhelia", "--version", "2.0.1", "--architecture", "cm4", "--time-estimate", "1",
            "--payload-bytes", "1" },
          "Vesk dornhelia", "2.0.1", "cm4", "1", 1, "vesk-dornhelia-2.0.1.zip" },
        // More than one 128 KiB block, not a multiple of the pattern's 256 bytes.
        { { "--product", "Vesk_Sapinet", "--version", "1.10-b_2", "--time-estimate", "86400", "--payload-bytes",
            "300001" },
          "Vesk_Sapinet", "1.10-b_2", "cm3", "86400", 300001, "vesk_sapinet-1.10-b_2.zip" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.archiveName);
        ScopedTempDir temp;
        const fs::path folder = temp.path() / "archives";
        const fs::path list = temp.path() / "ProductVersionInfo.xml";
        auto args = c.options;
        args.insert (args.end(), { "--archives", folder.string(), "--list", list.string() });
        const auto r = run (args);
        ASSERT_EQ (r.rc, 0) << r.errors;

        const fs::path archive = folder / c.archiveName;
        ASSERT_TRUE (fs::is_regular_file (archive));
        // The archives folder must hold the archive and nothing else.
        EXPECT_EQ (std::vector<fs::path> (fs::directory_iterator (folder), {}), std::vector<fs::path> { archive });
        const auto zip = unpack (archive);
        ASSERT_EQ (zip.names, (std::vector<std::string> { ".versioninfo.xml", "install.info", "release-notes.txt",
                                                           "system-image.bin" }));

        // Expected payload: byte i is i mod 256. For 300001 bytes that is 1171 full 256-byte runs
        // plus 225 bytes.
        std::string image (c.payloadBytes, '\0');
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<char> (i & 0xff);
        // Compared inside EXPECT_TRUE, so a mismatch does not print the whole payload.
        EXPECT_TRUE (zip.bytes.at ("system-image.bin") == image);
        const std::string notes = zip.bytes.at ("release-notes.txt");
        EXPECT_EQ (notes, c.product + " " + c.version + ": demonstration update.\n");

        // install.info gives the version, the time estimate, then one name and MD5 line for each
        // payload file.
        const std::vector<std::string> info {
            "VERSION " + c.version,
            "TIME_EST " + c.timeEstimate,
            "release-notes.txt " + md5 (notes),
            "system-image.bin " + md5 (image),
        };
        EXPECT_EQ (splitLines (zip.bytes.at ("install.info")), info);
        EXPECT_EQ (zip.bytes.at ("install.info").back(), '\n');

        // The total counts only release-notes.txt and system-image.bin. For the defaults that is
        // 38 bytes of notes plus 524288, printed as 524326.
        const std::vector<std::string> printed {
            "archive " + archive.string(),
            "total " + std::to_string (notes.size() + image.size()),
            "md5 release-notes.txt " + md5 (notes),
            "md5 system-image.bin " + md5 (image),
        };
        EXPECT_EQ (r.lines, printed);

        const auto versionInfo = juce::parseXML (juce::String (zip.bytes.at (".versioninfo.xml")));
        ASSERT_NE (versionInfo, nullptr);
        EXPECT_TRUE (versionInfo->hasTagName ("SystemUpdateVersionInfo"));
        EXPECT_EQ (versionInfo->getStringAttribute ("product").toStdString(), c.product);
        EXPECT_EQ (versionInfo->getStringAttribute ("version").toStdString(), c.version);
        EXPECT_EQ (versionInfo->getStringAttribute ("architecture").toStdString(), c.architecture);

        const auto offered = juce::parseXML (juce::String (readFile (list)));
        ASSERT_NE (offered, nullptr);
        EXPECT_TRUE (offered->hasTagName ("ProductVersionInfo"));
        ASSERT_EQ (offered->getNumChildElements(), 1);
        const auto* entry = offered->getChildElement (0);
        EXPECT_TRUE (entry->hasTagName ("SystemUpdateVersionInfo"));
        EXPECT_EQ (entry->getStringAttribute ("product").toStdString(), c.product);
        EXPECT_EQ (entry->getStringAttribute ("version").toStdString(), c.version);
        EXPECT_EQ (entry->getStringAttribute ("architecture").toStdString(), c.architecture);
        EXPECT_EQ (entry->getStringAttribute ("public").toStdString(), "1");
        // The URL keeps the literal {BASE} prefix ahead of archives/ and the archive name.
        EXPECT_EQ (entry->getStringAttribute ("url").toStdString(), "{BASE}/archives/" + c.archiveName);

        // Compressed: the repeating payload takes far less room than its size.
        if (c.payloadBytes > 100000)
        {
            EXPECT_LT (fs::file_size (archive), c.payloadBytes / 4);
        }
    }
}

// Fixed dates and content: two runs write the same bytes, and a second run
// into the same folder replaces the archive.
TEST (UpdateArchiveProgram, TwoRunsWriteTheSameArchive)
{
    // Runs into folder a, folder b, then a again. Identical bytes from a and b require fixed
    // content and timestamps, and the repeat into a must still leave one file there.
    ScopedTempDir temp;
    const auto first = run ({ "--archives", temp.file ("a"), "--list", temp.file ("a.xml") });
    const auto second = run ({ "--archives", temp.file ("b"), "--list", temp.file ("b.xml") });
    const auto again = run ({ "--archives", temp.file ("a"), "--list", temp.file ("a.xml") });
    ASSERT_EQ (first.rc, 0) << first.errors;
    ASSERT_EQ (second.rc, 0) << second.errors;
    ASSERT_EQ (again.rc, 0) << again.errors;
    const auto bytes = readFile (temp.path() / "a" / "vesk-ulvek-1.1.zip");
    EXPECT_FALSE (bytes.empty());
    EXPECT_TRUE (bytes == readFile (temp.path() / "b" / "vesk-ulvek-1.1.zip"));
    EXPECT_EQ (readFile (temp.file ("a.xml")), readFile (temp.file ("b.xml")));
    EXPECT_EQ (std::distance (fs::directory_iterator (temp.path() / "a"), {}), 1);
}

// Values that would reach a file name, a URL or an install.info line unclean,
// and numbers out of range, are refused before anything is written.
TEST (UpdateArchiveProgram, RefusesBadOptionsWithoutWriting)
{
    // Each option is appended to otherwise valid arguments. Accepted time estimates run from 1 to
    // 86400 and payload sizes from 1 up; 0, 86401, 1073741825, negatives, non-numbers and an
    // overflowing number are all refused, as is an option missing its value.
    const std::vector<std::vector<std::string>> cases = {
        { "--product", "" },
        { "--product", "Vesk/ulvek" },
        { "--product", "../../etc" },
        { "--product", "Vesk\"ulvek" },
        { "--version", "1.1\nVERSION 9" },
        { "--version", "1.1/.." },
        { "--version", "" },
        { "--architecture", "cm3;rm" },
        { "--architecture", "<cm3>" },
        { "--time-estimate", "0" },
        { "--time-estimate", "86401" },
        { "--time-estimate", "-5" },
        { "--time-estimate", "soon" },
        { "--payload-bytes", "0" },
        { "--payload-bytes", "-1" },
        { "--payload-bytes", "1073741825" },
        { "--payload-bytes", "99999999999999999999999" },
        { "--bogus", "1" },
        { "--payload-bytes" },
    };
    for (const auto& options : cases)
    {
        SCOPED_TRACE (options[0] + (options.size() > 1 ? " " + options[1] : ""));
        ScopedTempDir temp;
        std::vector<std::string> args { "--archives", temp.file ("archives"), "--list", temp.file ("list.xml") };
        args.insert (args.end(), options.begin(), options.end());
        const auto r = run (args);
        // Exit 2 with the usage text, nothing on standard output, and no file or folder created in
        // the temp directory.
        EXPECT_EQ (r.rc, 2);
        EXPECT_NE (r.errors.find ("usage: vesk-make-update-archive"), std::string::npos) << r.errors;
        EXPECT_TRUE (r.lines.empty());
        EXPECT_EQ (std::distance (fs::directory_iterator (temp.path()), {}), 0);
    }

    // Leaving out either required option, or both, exits 2 with its own message.
    for (const auto& args : std::vector<std::vector<std::string>> { { "--list", "/tmp/never-written.xml" },
                                                                     { "--archives", "/tmp/never-written" },
                                                                     {} })
    {
        const auto r = run (args);
        EXPECT_EQ (r.rc, 2);
        EXPECT_NE (r.errors.find ("--archives and --list are required"), std::string::npos) << r.errors;
    }

    // --help succeeds and prints to standard output.
    const auto help = run ({ "--help" });
    EXPECT_EQ (help.rc, 0);
    EXPECT_FALSE (help.lines.empty());
}

// A list that cannot be written is an error (exit 1), not a half success.
TEST (UpdateArchiveProgram, FailsWhenAFileCannotBeWritten)
{
    // A list path inside a missing folder exits 1 with "cannot write" and prints no result lines.
    ScopedTempDir temp;
    const auto noFolder = run ({ "--archives", temp.file ("a"), "--list", temp.file ("missing/list.xml") });
    EXPECT_EQ (noFolder.rc, 1);
    EXPECT_NE (noFolder.errors.find ("cannot write"), std::string::npos) << noFolder.errors;
    EXPECT_TRUE (noFolder.lines.empty());

    { std::ofstream (temp.file ("plain")) << "a file"; }
    const auto fileAsFolder = run ({ "--archives", temp.file ("plain"), "--list", temp.file ("list.xml") });
    EXPECT_EQ (fileAsFolder.rc, 1);
    EXPECT_TRUE (fileAsFolder.lines.empty());
    EXPECT_FALSE (fs::exists (temp.file ("list.xml")));
}

} // namespace
