/*
 * Builds a demonstration system-update zip archive and the product list file that points to it.
 * write validates the Spec, takes MD5 digests of the release notes and the generated payload, and
 * writes them with the version and time estimate into install.info. It then writes four deflated
 * entries into the archive, plus an XML list whose url names the archive under {BASE}/archives/.
 * The payload is generated twice by PatternBuffer, once for the digest and once for the archive,
 * so it is never held whole in memory. Both outputs go through replaceFile.
 */
#include "update-archive/UpdateArchive.h"

#include <Poco/DateTime.h>
#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>
#include <Poco/Zip/ZipCommon.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <streambuf>
#include <system_error>

namespace UpdateArchive {

namespace fs = std::filesystem;

namespace {

// The payload's bytes 0, 1, ... 255, 0, 1, ... made as they are read, so a
// large payload never sits in memory.
class PatternBuffer : public std::streambuf
{
public:
    explicit PatternBuffer (std::uint64_t size) : remaining (size) {}

private:
    // Refills only when the current block is used up; each byte is its absolute position modulo
    // 256, so the pattern runs on across blocks. With 70000 bytes, the first fill gives 65536
    // bytes and the second gives 4464 bytes starting at position 65536, whose low byte is 0.
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type (*gptr());
        if (remaining == 0)
            return traits_type::eof();
        const auto n = static_cast<std::size_t> (std::min<std::uint64_t> (remaining, block.size()));
        for (std::size_t i = 0; i < n; ++i)
            block[i] = static_cast<char> ((position + i) & 0xff);
        position += n;
        remaining -= n;
        setg (block.data(), block.data(), block.data() + n);
        // Returns the first new byte without consuming it, as underflow must.
        return traits_type::to_int_type (block[0]);
    }

    std::uint64_t remaining;
    std::uint64_t position = 0;
    std::array<char, 65536> block {};
};

std::string md5Of (std::istream& in)
{
    Poco::MD5Engine engine;
    std::array<char, 65536> buffer {};
    // Reads until the stream fails; the last short read still hashes its gcount bytes, and a read
    // of zero bytes adds nothing.
    while (in)
    {
        in.read (buffer.data(), static_cast<std::streamsize> (buffer.size()));
        engine.update (buffer.data(), static_cast<unsigned> (in.gcount()));
    }
    return Poco::DigestEngine::digestToHex (engine.digest());
}

void check (const Spec& spec)
{
    for (const auto& [label, value] : { std::pair<const char*, const std::string*> { "product", &spec.product },
                                        { "version", &spec.version },
                                        { "architecture", &spec.architecture } })
        if (! isPlainName (*value))
            throw BadSpec (std::string ("--") + label + " must be letters, digits, blanks, '.', '_' or '-'");
    // Accepts 1 to 86400 seconds, that is, up to one day.
    if (spec.timeEstimateSeconds < 1 || spec.timeEstimateSeconds > 24 * 3600)
        throw BadSpec ("--time-estimate must be 1 to 86400 seconds");
    if (spec.payloadBytes < 1 || spec.payloadBytes > maxPayloadBytes)
        throw BadSpec ("--payload-bytes must be 1 to " + std::to_string (maxPayloadBytes));
}

// The attributes product, version and architecture, for both XML files; the
// texts are plain, so nothing in them needs escaping.
std::string attributes (const Spec& spec)
{
    return "product=\"" + spec.product + "\" version=\"" + spec.version + "\" architecture=\"" + spec.architecture
           + "\"";
}

// Written beside the target and renamed over it, so a failed run leaves no
// half file under the final name.
void replaceFile (const fs::path& target, const std::function<void (std::ostream&)>& fill)
{
    // The temporary file sits in the same folder as the target, so the rename below stays on the
    // same filesystem.
    const fs::path part = target.string() + ".part";
    {
        std::ofstream out (part, std::ios::binary | std::ios::trunc);
        if (! out)
            throw std::runtime_error ("cannot write " + part.string());
        fill (out);
        out.flush();
        // A failed write removes the partial file before throwing, so no .part file is left
        // behind.
        if (! out)
        {
            out.close();
            std::error_code ignored;
            fs::remove (part, ignored);
            throw std::runtime_error ("cannot write " + part.string());
        }
    }
    std::error_code ec;
    // std::filesystem::rename replaces an existing target file; if it fails, the partial file is
    // removed and the old target is left as it was.
    fs::rename (part, target, ec);
    if (ec)
    {
        std::error_code ignored;
        fs::remove (part, ignored);
        throw std::runtime_error ("cannot write " + target.string() + ": " + ec.message());
    }
}

} // namespace

bool isPlainName (const std::string& text)
{
    // Accepts only a non-empty text of ASCII letters, digits, blanks, '.', '_' or '-', compared as
    // character ranges, not by locale.
    return ! text.empty() && std::all_of (text.begin(), text.end(), [] (char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.'
               || c == '_' || c == '-';
    });
}

std::string archiveName (const Spec& spec)
{
    std::string name = spec.product;
    for (auto& c : name)
        c = c == ' ' ? '-' : static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    return name + "-" + spec.version + ".zip";
}

Written write (const Spec& spec, const fs::path& folder, const fs::path& listFile)
{
    // Validation comes before any file or folder is touched.
    check (spec);

    const std::string notes = spec.product + " " + spec.version + ": demonstration update.\n";
    // The payload files in name order, as "install.info" lists them.
    Written written;
    {
        std::istringstream in (notes);
        // The digests are added in name order, release-notes.txt before system-image.bin, matching
        // the order install.info lists them in.
        written.digests.emplace_back ("release-notes.txt", md5Of (in));
        PatternBuffer pattern (spec.payloadBytes);
        std::istream image (&pattern);
        written.digests.emplace_back ("system-image.bin", md5Of (image));
    }
    // Counts only the two payload files, not the XML or install.info entries.
    written.totalBytes = notes.size() + spec.payloadBytes;

    // For example "VERSION 1.2", then "TIME_EST 600", then one "name digest" line per payload
    // file.
    std::string info = "VERSION " + spec.version + "\nTIME_EST " + std::to_string (spec.timeEstimateSeconds) + "\n";
    for (const auto& [name, digest] : written.digests)
        info += name + " " + digest + "\n";
    const std::string versionInfo = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SystemUpdateVersionInfo "
                                    + attributes (spec) + "/>\n";

    std::error_code ec;
    // An existing folder is not an error.
    fs::create_directories (folder, ec);
    if (ec)
        throw std::runtime_error ("cannot create " + folder.string() + ": " + ec.message());
    const std::string name = archiveName (spec);
    written.archive = folder / name;

    // A fixed date on every entry: two runs write the same archive.
    const Poco::DateTime date (2024, 1, 1, 0, 0, 0);
    replaceFile (written.archive, [&] (std::ostream& out) {
        // The output is a file stream, so it is passed as seekable; entries are written in the
        // order added, .versioninfo.xml first.
        Poco::Zip::Compress zip (out, true);
        auto add = [&] (std::istream& in, const std::string& entry) {
            zip.addFile (in, date, Poco::Path (entry, Poco::Path::PATH_UNIX), Poco::Zip::ZipCommon::CM_DEFLATE,
                         Poco::Zip::ZipCommon::CL_MAXIMUM);
        };
        std::istringstream versionInfoIn (versionInfo);
        add (versionInfoIn, ".versioninfo.xml");
        std::istringstream infoIn (info);
        add (infoIn, "install.info");
        std::istringstream notesIn (notes);
        add (notesIn, "release-notes.txt");
        PatternBuffer pattern (spec.payloadBytes);
        std::istream image (&pattern);
        add (image, "system-image.bin");
        // close writes the zip's central directory; without it the archive cannot be read.
        zip.close();
    });

    // Written only after the archive is in place, so a failed archive write leaves the list file
    // untouched.
    replaceFile (listFile, [&] (std::ostream& out) {
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProductVersionInfo>\n  <SystemUpdateVersionInfo "
            << attributes (spec) << " public=\"1\"\n      url=\"{BASE}/archives/" << name
            << "\"/>\n</ProductVersionInfo>\n";
    });
    return written;
}

} // namespace UpdateArchive
