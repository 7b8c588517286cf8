#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace UpdateArchive {

/** What the archive offers. The texts end up in a file name, a URL and the
    lines of "install.info", so they are kept plain (see isPlainName). */
struct Spec
{
    std::string product = "Vesk ulvek";
    std::string version = "1.1";
    std::string architecture = "cm3";
    int timeEstimateSeconds = 20;        // 1 to 86400
    std::uint64_t payloadBytes = 524288; // 1 to maxPayloadBytes
};

/** The largest payload: the program holds a whole archive in memory. */
constexpr std::uint64_t maxPayloadBytes = 1ull << 30;

/** Thrown for a Spec outside the rules, before anything is written. */
struct BadSpec : std::invalid_argument
{
    using std::invalid_argument::invalid_argument;
};

struct Written
{
    std::filesystem::path archive;
    /** The uncompressed sizes of the files that "install.info" lists, summed. */
    std::uint64_t totalBytes = 0;
    /** (name, lowercase hex MD5) in the order of "install.info". */
    std::vector<std::pair<std::string, std::string>> digests;
};

/** Letters, digits, blanks, '.', '_' and '-' only, and not empty. */
bool isPlainName (const std::string& text);

/** "<product lowercased, blanks as '-'>-<version>.zip". */
std::string archiveName (const Spec& spec);

/** Writes the archive into `folder` (created when missing) and the
    product-version list, whose entry points at "{BASE}/archives/<name>", to
    `listFile`. Two calls with the same Spec write the same bytes. Throws
    BadSpec, or std::runtime_error when a file cannot be written. */
Written write (const Spec& spec, const std::filesystem::path& folder, const std::filesystem::path& listFile);

} // namespace UpdateArchive
