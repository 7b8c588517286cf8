/*
 * Wraps POSIX open so each descriptor is close-on-exec and the open is retried after signal
 * interruptions, with variants that reject folders or anything but a regular file. Also converts
 * UTF-8 to wide strings, strips characters not allowed in file names, and walks folder trees to
 * count files or size-rounded blocks. Both walks share classify, which follows links, and a Branch
 * holding the folders from the top down to the current one: the walk extends it before each
 * descent and trims it after, so a link back to an ancestor is not re-entered. Sums are kept in 64
 * bits and clamped to int32 at each level.
 */
#include "client/FileHelpers.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <cerrno>
#include <climits>
#include <exception>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lumerant
{

namespace
{

// File names here are UTF-8 byte strings, so paths are used as they are.
// O_CLOEXEC: a child process (md5sum, an installer) must not keep our files.
int32_t openPath(const char* path, int flags, mode_t mode)
{
    // A null path fails as a bad address before the system is asked, with errno set so callers see
    // the same convention as a failed open.
    if (path == nullptr)
    {
        errno = EFAULT;
        return -1;
    }
    int fd;
    // An open interrupted by a signal is simply retried; any other failure returns -1 with the
    // system's errno left in place.
    do
        fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A device and inode pair identifies a folder even when it is reached through different paths or
// links.
struct FolderId
{
    dev_t device;
    ino_t inode;
};

enum class EntryKind
{
    folder,
    regularFile,
    other
};

// Follows symbolic links, as the folder walk always did; a dangling link is
// just an entry that is neither folder nor file.
EntryKind classify(const std::string& path, struct stat& info)
{
    // Any stat failure, a dangling link among them, makes the entry other, so it is neither
    // counted nor entered.
    if (::stat(path.c_str(), &info) != 0)
        return EntryKind::other;
    if (S_ISDIR(info.st_mode))
        return EntryKind::folder;
    if (S_ISREG(info.st_mode))
        return EntryKind::regularFile;
    return EntryKind::other;
}

// A link back to a folder on the current branch would otherwise be walked
// again and again until the path grows too long, counting everything many times.
class Branch
{
public:
    // The top folder is recorded first so a link pointing back to it is not walked; if stat fails
    // here the branch starts empty.
    explicit Branch(const Poco::Path& top)
    {
        struct stat info;
        if (::stat(top.toString().c_str(), &info) == 0)
            folders.push_back({info.st_dev, info.st_ino});
    }

    // A linear search is enough: the branch holds only the folders on the current path, so it is
    // never longer than the tree is deep.
    bool contains(const struct stat& info) const
    {
        for (const FolderId& id : folders)
            if (id.device == info.st_dev && id.inode == info.st_ino)
                return true;
        return false;
    }

    void enter(const struct stat& info) { folders.push_back({info.st_dev, info.st_ino}); }
    void leave() { folders.pop_back(); }

private:
    std::vector<FolderId> folders;
};

// Clamps a 64-bit count so a huge tree reports INT32_MAX instead of wrapping negative.
int32_t saturate(uint64_t value)
{
    return value > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(value);
}

// Regular files are counted at every depth; folders only where countTopFolders is true, and
// recursive calls pass false, so only the top level's folders count.
int32_t countFiles(const Poco::Path& folder, bool countTopFolders, Branch& branch)
{
    uint64_t count = 0;
    // An exception while iterating this folder ends this folder's walk only; the count gathered so
    // far is still returned, and each sub-call does the same for its own folder.
    try
    {
        const Poco::DirectoryIterator end;
        for (Poco::DirectoryIterator it(folder); it != end; ++it)
        {
            struct stat info;
            switch (classify(it->path(), info))
            {
            case EntryKind::folder:
                if (countTopFolders)
                    ++count;
                if (!branch.contains(info))
                {
                    branch.enter(info);
                    // Each sub-call returns an already clamped value that is summed in 64 bits;
                    // the branch keeps only ancestors, so after leave a folder reached again
                    // through a sibling link is walked again.
                    count += uint64_t(countFiles(it.path(), false, branch));
                    branch.leave();
                }
                break;
            case EntryKind::regularFile:
                ++count;
                break;
            case EntryKind::other:
                break;
            }
        }
    }
    catch (const std::exception&)
    {
    }
    return saturate(count);
}

int32_t countBlocks(const Poco::Path& folder, int32_t blockSize, Branch& branch)
{
    uint64_t blocks = 0;
    try
    {
        const uint64_t size = uint64_t(blockSize);
        const Poco::DirectoryIterator end;
        for (Poco::DirectoryIterator it(folder); it != end; ++it)
        {
            struct stat info;
            switch (classify(it->path(), info))
            {
            case EntryKind::folder:
                if (!branch.contains(info))
                {
                    branch.enter(info);
                    blocks += uint64_t(countBlocks(it.path(), blockSize, branch));
                    branch.leave();
                }
                break;
            case EntryKind::regularFile:
                // Rounds each size up to whole blocks: with blockSize 512 a 1000-byte file gives
                // (1000 + 511) / 512 = 2 blocks, and an empty file gives 0.
                blocks += (uint64_t(info.st_size) + size - 1) / size;
                break;
            case EntryKind::other:
                break;
            }
        }
    }
    catch (const std::exception&)
    {
    }
    return saturate(blocks);
}

// Bytes are tested one at a time and only ASCII characters are listed, so bytes of multi-byte
// UTF-8 characters are always kept; '.' is always removed, space and tab only when strict is true.
bool isForbidden(char ch, bool strict)
{
    switch (ch)
    {
    case '"': case '#': case '@': case ',': case ';': case ':': case '<': case '>':
    case '*': case '^': case '|': case '?': case '\\': case '/': case '.':
    case '\r': case '\n':
        return true;
    case ' ': case '\t':
        return strict;
    default:
        return false;
    }
}

bool isContinuationByte(char ch)
{
    return (static_cast<unsigned char>(ch) & 0xC0) == 0x80;
}

} // namespace

int32_t openFileForReading(const char* path)
{
    const int32_t fd = openPath(path, O_RDONLY, 0);
    if (fd < 0)
        return -1;
    // A folder opens read-only here, but it is not a file to read.
    struct stat info;
    // The fstat error or EISDIR is saved before close, so close cannot overwrite the errno the
    // caller sees.
    int error = 0;
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;
    if (error != 0)
    {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int32_t openFileForWriting(const char* path, bool truncate)
{
    return openPath(path, O_WRONLY | O_CREAT | (truncate ? O_TRUNC : 0), 0666);
}

int32_t openFile(const char* path, int32_t flags)
{
    return openPath(path, flags, 0);
}

int32_t openFileWithMode(const char* path, int32_t flags, int32_t mode)
{
    return openPath(path, flags, mode_t(mode));
}

int32_t keepRegularFile(int32_t fd, uint64_t& size)
{
    if (fd < 0)
        return -1;
    struct stat info;
    // Any failure, a non-regular file, or failing to clear O_NONBLOCK closes the descriptor, so
    // the caller owns it only when the result is not -1.
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0
        || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        ::close(fd);
        return -1;
    }
    size = uint64_t(info.st_size);
    return fd;
}

int32_t openRegularFileForReading(const char* path, uint64_t& size)
{
    // O_NONBLOCK keeps open from waiting for a FIFO's writer; keepRegularFile then rejects
    // anything but a regular file and makes the descriptor blocking again.
    return keepRegularFile(openPath(path, O_RDONLY | O_NONBLOCK, 0), size);
}

std::wstring utf8ToWide(const char* text)
{
    std::wstring result;
    if (text == nullptr)
        return result;

    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0)
    {
        uint32_t code;
        int extra;
        uint32_t minimum;
        const unsigned char lead = *p++;
        // The lead byte gives the sequence length and its payload bits; minimum is the smallest
        // code that needs that many bytes, used below to reject overlong encodings.
        if (lead < 0x80)
        {
            code = lead;
            extra = 0;
            minimum = 0;
        }
        else if ((lead & 0xE0) == 0xC0)
        {
            code = lead & 0x1F;
            extra = 1;
            minimum = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            code = lead & 0x0F;
            extra = 2;
            minimum = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            code = lead & 0x07;
            extra = 3;
            minimum = 0x10000;
        }
        else
            return std::wstring();

        for (int i = 0; i < extra; ++i, ++p)
        {
            if ((*p & 0xC0) != 0x80) // also stops at the terminating zero
                return std::wstring();
            code = (code << 6) | (*p & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are not UTF-8.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return std::wstring();

        // With a 16-bit wchar_t, codes above U+FFFF become a surrogate pair: U+1F600 minus 0x10000
        // is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (sizeof(wchar_t) == 2 && code >= 0x10000)
        {
            code -= 0x10000;
            result.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            result.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        }
        else
            result.push_back(static_cast<wchar_t>(code));
    }
    return result;
}

std::string makeSafeFileName(const std::string& name, bool strict)
{
    std::string result;
    result.reserve(name.size());
    for (const char ch : name)
        if (!isForbidden(ch, strict))
            result.push_back(ch);

    // Only names longer than 128 bytes after filtering are cut, so result[128] below is always
    // inside the string.
    constexpr size_t maxLength = 128;
    if (result.size() > maxLength)
    {
        // A cut inside a multi-byte character would leave a name that is no
        // longer UTF-8; cut before that character instead.
        size_t cut = maxLength;
        // Steps back at most to index 125 looking for the lead byte of the character that index
        // 128 splits: with a three-byte character at 127 to 129, lead stops at 127 and bytes 0 to
        // 126 are kept. Without a lead byte in reach the cut stays at 128.
        if (isContinuationByte(result[cut]))
        {
            size_t lead = cut;
            while (lead > maxLength - 3 && isContinuationByte(result[lead]))
                --lead;
            if (static_cast<unsigned char>(result[lead]) >= 0xC0)
                cut = lead;
        }
        result.resize(cut);
    }

    // Trimming runs after the cut, so white space exposed at the new end is removed too.
    Poco::trimRightInPlace(result);
    return result;
}

int32_t countFilesInFolder(const Poco::Path& folder, bool countTopFolders)
{
    try
    {
        // Exceptions that escape, such as from building the branch, give 0; errors inside the walk
        // are caught there and give the partial count.
        Branch branch(folder);
        return countFiles(folder, countTopFolders, branch);
    }
    catch (const std::exception&)
    {
        return 0;
    }
}

int32_t countBlocksInFolder(const Poco::Path& folder, int32_t blockSize)
{
    // This guard also keeps the block rounding from dividing by zero.
    if (blockSize < 1)
        return 0;
    try
    {
        Branch branch(folder);
        return countBlocks(folder, blockSize, branch);
    }
    catch (const std::exception&)
    {
        return 0;
    }
}

bool isDirectoryNoThrow(const Poco::File& file)
{
    try
    {
        // Any exception the query throws is turned into false.
        return file.isDirectory();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace Lumerant
