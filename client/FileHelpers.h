#pragma once

#include <cstdint>
#include <string>

namespace Poco
{
class File;
class Path;
}

namespace Lumerant
{

// Paths are UTF-8. Every open shares the file with other openers and is not
// inherited by child processes. Each returns a descriptor, or -1 on failure.

// Read-only. A folder is not a file: opening one fails (EISDIR).
int32_t openFileForReading(const char* path);
// Write-only, created with mode 0666 when missing, emptied only when truncate is true.
int32_t openFileForWriting(const char* path, bool truncate);
int32_t openFile(const char* path, int32_t flags);
int32_t openFileWithMode(const char* path, int32_t flags, int32_t mode);

// Read-only, and only a regular file (links followed): a FIFO, device, socket
// or folder gives -1 at once, without waiting for a writer or a device.
// size gets the file's size.
int32_t openRegularFileForReading(const char* path, uint64_t& size);
// Keeps a descriptor just opened with O_NONBLOCK when it is a regular file,
// blocking again, with size set to the file's size; closes it and gives -1
// when it is anything else.
int32_t keepRegularFile(int32_t fd, uint64_t& size);

// Empty when text is not valid UTF-8.
std::wstring utf8ToWide(const char* text);

// Removes the characters that are not allowed in file names (with strict also
// space and tab), keeps at most 128 bytes without splitting a UTF-8 character,
// and trims trailing white space. May return an empty name.
std::string makeSafeFileName(const std::string& name, bool strict);

// Regular files below folder, plus the folders of its top level when
// countTopFolders is true. Never throws: after an error, the count so far.
int32_t countFilesInFolder(const Poco::Path& folder, bool countTopFolders);

// Sum of the sizes of the regular files below folder, each rounded up to whole
// blocks. Never throws: after an error, the sum so far. 0 when blockSize < 1.
int32_t countBlocksInFolder(const Poco::Path& folder, int32_t blockSize);

bool isDirectoryNoThrow(const Poco::File& file);

} // namespace Lumerant
