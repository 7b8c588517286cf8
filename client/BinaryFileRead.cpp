/*
 * Reads a file through a POSIX descriptor with 64-bit offsets. openWith opens the file, records
 * its size by seeking to the end and back, and on failure asks the process-wide error handler
 * whether to try again. read loops in bounded chunks until the full count arrives. readAll seeks
 * to the start and fills a string sized to the recorded size. close clears both the descriptor and
 * the size, and the destructor calls it.
 */
#include "client/BinaryFileRead.h"

#include "client/FileHelpers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>

#include <sys/types.h>
#include <unistd.h>

// With a 32-bit off_t, lseek could not report or reach positions past 2 GiB.
static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit (_FILE_OFFSET_BITS=64)");

namespace Lumerant
{

namespace
{

class DummyErrorHandler : public BinaryFileRead::ErrorHandler
{
public:
    bool handleOpenError(BinaryFileRead&, const char*) override { return false; }
};

DummyErrorHandler dummyErrorHandler;
// Atomic so that setErrorHandler and an open on another thread do not race; it is never null,
// since a null handler is replaced by the dummy.
std::atomic<BinaryFileRead::ErrorHandler*> errorHandler{&dummyErrorHandler};

// Largest count handed to one read call; Linux caps a single read just below 2 GiB.
constexpr uint64_t maxReadChunk = uint64_t(1) << 30;

} // namespace

BinaryFileRead::ErrorHandler::~ErrorHandler() = default;

BinaryFileRead::BinaryFileRead()
    : descriptor(-1), size(0)
{
}

BinaryFileRead::~BinaryFileRead()
{
    close();
}

void BinaryFileRead::setErrorHandler(ErrorHandler* handler)
{
    errorHandler.store(handler != nullptr ? handler : &dummyErrorHandler);
}

bool BinaryFileRead::open(const char* path)
{
    return openWith(path, false);
}

bool BinaryFileRead::openRegularFile(const char* path)
{
    return openWith(path, true);
}

bool BinaryFileRead::openWith(const char* path, bool regularFileOnly)
{
    // Closing first keeps an already open descriptor from leaking when the new one overwrites it.
    close();
    for (;;)
    {
        uint64_t regularSize = 0;
        descriptor = regularFileOnly ? openRegularFileForReading(path, regularSize) : openFileForReading(path);
        if (descriptor >= 0)
        {
            const off_t end = ::lseek(descriptor, 0, SEEK_END);
            if (end >= 0 && ::lseek(descriptor, 0, SEEK_SET) == 0)
            {
                size = end;
                return true;
            }
            // Without a size there is nothing this reader can promise.
            const int error = errno;
            ::close(descriptor);
            descriptor = -1;
            // Restored so that the handler sees the lseek error rather than whatever close left in
            // errno.
            errno = error;
        }
        if (!errorHandler.load()->handleOpenError(*this, path))
            return false;
    }
}

void BinaryFileRead::close()
{
    if (descriptor >= 0)
    {
        ::close(descriptor);
        descriptor = -1;
        size = 0;
    }
}

int64_t BinaryFileRead::getSize()
{
    return size;
}

bool BinaryFileRead::seek(int64_t offset, int32_t origin)
{
    // Any origin other than 0 or 1 counts as SEEK_END; for example, origin 7 seeks from the end.
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    return ::lseek(descriptor, off_t(offset), whence) != off_t(-1);
}

int64_t BinaryFileRead::getPosition()
{
    return ::lseek(descriptor, 0, SEEK_CUR);
}

bool BinaryFileRead::read(void* buffer, uint64_t count)
{
    if (descriptor < 0)
        return false;
    // A single read call may deliver less than asked (large counts, signals);
    // keep reading until the count is reached or the file ends.
    auto* target = static_cast<char*>(buffer);
    while (count > 0)
    {
        // A 3 GiB count goes as three 1 GiB reads.
        const ssize_t got = ::read(descriptor, target, size_t(std::min(count, maxReadChunk)));
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        // End of file before count bytes arrived: the buffer is only partly filled.
        if (got == 0)
            return false;
        target += got;
        count -= uint64_t(got);
    }
    return true;
}

bool BinaryFileRead::readAll(std::string& out)
{
    if (!seek(0, 0))
        return false;
    try
    {
        // A failed allocation returns false instead of throwing.
        out.assign(size_t(size), '\0');
    }
    catch (const std::exception&)
    {
        return false;
    }
    return read(out.data(), uint64_t(size));
}

} // namespace Lumerant
