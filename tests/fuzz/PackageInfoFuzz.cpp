// Feeds arbitrary "install.info" text to the package check of a folder that
// holds the files of the package tests: a.bin, b.bin and an empty file. The
// seeds are the description texts of those tests. Whatever the text, the
// check ends; a passed check reports the sizes of files it lists, a version
// that is not blank and a positive time estimate, with its progress complete.
#include "FuzzSupport.h"

#include "client/ProgressUpdater.h"
#include "client/RemoteFileSystem.h"

#include <Poco/Path.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

const std::string fileA = "first file";
const std::string fileB = "second, longer file";

class QuietProgress : public Lumerant::ProgressUpdater
{
public:
    void progress (float) override {}
};

void writeFile (const std::filesystem::path& path, const char* bytes, std::size_t size)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (bytes, static_cast<std::streamsize> (size));
    if (! out)
        FuzzSupport::fail ("PackageInfoFuzz", "cannot write the package folder");
}

struct PackageFolder
{
    PackageFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesk-package-fuzz-XXXXXX").string();
        if (::mkdtemp (pattern.data()) == nullptr)
            FuzzSupport::fail ("PackageInfoFuzz", "cannot make the package folder");
        folder = pattern;
        writeFile (folder / "a.bin", fileA.data(), fileA.size());
        writeFile (folder / "b.bin", fileB.data(), fileB.size());
        writeFile (folder / "empty.bin", "", 0);
    }

    ~PackageFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

    std::filesystem::path folder;
};

bool isBlank (const std::string& text)
{
    for (const char c : text)
        if (std::isspace (static_cast<unsigned char> (c)) == 0)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static PackageFolder package; // removed when the run ends
    writeFile (package.folder / "install.info", reinterpret_cast<const char*> (data), size);

    std::string version = "untouched";
    std::int32_t estimate = -1;
    QuietProgress progress;
    const std::uint64_t sum = Lumerant::RemoteFileSystem (nullptr).validateUpdateFolder (
        Poco::Path (package.folder.string() + "/"), version, estimate, progress);
    if (sum == 0)
        return 0;

    const std::uint64_t a = fileA.size(), b = fileB.size();
    if (sum != a && sum != b && sum != a + b)
        FuzzSupport::fail ("PackageInfoFuzz", "the sum is not that of listed files");
    if (isBlank (version))
        FuzzSupport::fail ("PackageInfoFuzz", "a blank version passed");
    if (estimate <= 0)
        FuzzSupport::fail ("PackageInfoFuzz", "a time estimate below 1 passed");
    if (progress.total.load() != sum || progress.done.load() != sum)
        FuzzSupport::fail ("PackageInfoFuzz", "the progress does not match the sum");
    return 0;
}
