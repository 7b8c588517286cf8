// vesk-make-update-archive: writes a valid system-update archive for the
// simulated instrument and the product-version list that offers it, for the
// local update server's --archives and --list-file.
// Prints "archive PATH", "total BYTES" (the files that install.info lists) and
// one "md5 NAME HEX" line per listed file.
#include "update-archive/UpdateArchive.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

// Printed to stdout with exit 0 for --help, and to stderr by usage() for every other error. The
// payload range 1-1073741824 is maxPayloadBytes, which is 1 << 30.
const char* const usageText =
    "usage: vesk-make-update-archive --archives DIR --list FILE [options]\n"
    "  --archives DIR          folder that receives \"<product>-<version>.zip\"\n"
    "                          (product lowercased, blanks as '-')\n"
    "  --list FILE             product-version list offering it at \"{BASE}/archives/<name>\"\n"
    "  --product NAME          product (default \"Vesk ulvek\")\n"
    "  --version V             version (default 1.1)\n"
    "  --architecture A        system architecture (default cm3)\n"
    "  --time-estimate S       seconds the instrument takes to install, 1-86400 (default 20)\n"
    "  --payload-bytes N       size of system-image.bin, 1-1073741824 (default 524288)\n"
    "  --help                  show this text\n"
    "Names are letters, digits, blanks, '.', '_' and '-'. Two runs with the same\n"
    "options write the same archive.\n";

// Every command-line fault and every BadSpec leads here, so the caller sees exit status 2 with the
// usage text on stderr.
int usage()
{
    std::fputs (usageText, stderr);
    return 2;
}

bool parseNumber (const std::string& text, unsigned long long max, unsigned long long& out)
{
    // The digit-only check comes first so that "-1", " 5" and "+5" are rejected. strtoull would
    // accept them on its own, and "-1" would wrap to a huge value.
    if (text.empty() || text.find_first_not_of ("0123456789") != std::string::npos)
        return false;
    char* end = nullptr;
    errno = 0;
    const auto v = std::strtoull (text.c_str(), &end, 10);
    // After the digit check, *end is always the terminator. errno catches values beyond unsigned
    // long long, such as twenty-one nines. `max` caps the rest; for example, "86401" against 86400
    // fails, while "007" gives 7.
    if (*end != '\0' || errno != 0 || v > max)
        return false;
    out = v;
    return true;
}

} // namespace

int main (int argc, char** argv)
{
    UpdateArchive::Spec spec;
    std::string archives, list;

    // Each option takes the next argument as its value. --help and -h are the only options without
    // a value, and they exit at once even after other options.
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
        {
            std::fputs (usageText, stdout);
            return 0;
        }
        // A trailing option with no value after it, such as a lone "--product", is a usage error.
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        unsigned long long n = 0;
        // An empty --archives or --list value falls through to the error branch. Product, version
        // and architecture are taken as given, and write() checks them and throws BadSpec. For the
        // numbers, the n >= 1 check rejects "0".
        if (arg == "--archives" && ! value.empty())
            archives = value;
        else if (arg == "--list" && ! value.empty())
            list = value;
        else if (arg == "--product")
            spec.product = value;
        else if (arg == "--version")
            spec.version = value;
        else if (arg == "--architecture")
            spec.architecture = value;
        else if (arg == "--time-estimate" && parseNumber (value, 24 * 3600, n) && n >= 1)
            spec.timeEstimateSeconds = static_cast<int> (n);
        else if (arg == "--payload-bytes" && parseNumber (value, UpdateArchive::maxPayloadBytes, n) && n >= 1)
            spec.payloadBytes = n;
        else
        {
            std::fprintf (stderr, "vesk-make-update-archive: bad option or value: %s %s\n", arg.c_str(),
                          value.c_str());
            return usage();
        }
    }
    if (archives.empty() || list.empty())
    {
        std::fputs ("vesk-make-update-archive: --archives and --list are required\n", stderr);
        return usage();
    }

    try
    {
        const auto written = UpdateArchive::write (spec, archives, list);
        std::printf ("archive %s\ntotal %llu\n", written.archive.c_str(),
                     static_cast<unsigned long long> (written.totalBytes));
        for (const auto& [name, digest] : written.digests)
            std::printf ("md5 %s %s\n", name.c_str(), digest.c_str());
        // Exit status 1 when flushing stdout fails, so a caller never takes truncated "md5" lines
        // for success.
        return std::fflush (stdout) == 0 ? 0 : 1;
    }
    catch (const UpdateArchive::BadSpec& e)
    {
        // BadSpec derives from std::invalid_argument and is caught before std::exception, so a bad
        // product, version or architecture exits 2 with the usage text. Write errors exit 1.
        std::fprintf (stderr, "vesk-make-update-archive: %s\n", e.what());
        return usage();
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "vesk-make-update-archive: %s\n", e.what());
        return 1;
    }
}
