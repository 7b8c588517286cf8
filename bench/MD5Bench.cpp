// MD5 throughput: a memory buffer, a file read through BinaryFileRead in
// 131072-byte chunks, and coreutils md5sum on the same file, in one run.
//
//   MD5Bench [size in MiB, default 256] [rounds, default 5]
//
// The file goes to $TMPDIR (or /tmp) and is removed at the end. Each figure is
// the best of the rounds; ours and md5sum alternate so drift hits both alike.

#include "client/BinaryFileRead.h"
#include "client/MD5.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Lumerant;

namespace
{

// The update size used by both the buffer path and the file path, so their MD5 work is split
// identically.
constexpr size_t chunkSize = 131072;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Feeds the buffer to MD5 in chunkSize pieces; the last piece may be shorter. For example, 300000
// bytes give 131072, 131072 and 37856. Each length fits md5Update's uint32_t.
std::string digestOfBuffer(const std::vector<uint8_t>& data)
{
    MD5Context context;
    md5Init(&context);
    for (size_t done = 0; done < data.size(); done += chunkSize)
        md5Update(&context, data.data() + done, uint32_t(std::min(chunkSize, data.size() - done)));
    uint8_t digest[md5DigestSize];
    md5Final(digest, &context);
    // The text form is compared directly with the first 32 characters md5sum prints.
    return md5DigestToText(digest);
}

// Empty on failure.
std::string digestOfFile(const std::string& path)
{
    BinaryFileRead reader;
    if (!reader.open(path.c_str()))
        return {};
    std::vector<uint8_t> chunk(chunkSize);
    MD5Context context;
    md5Init(&context);
    // Counts down from the size the reader reports. An empty file makes no reads and yields the
    // digest of empty input.
    for (int64_t remaining = reader.getSize(); remaining > 0;)
    {
        const size_t n = size_t(std::min<int64_t>(remaining, int64_t(chunkSize)));
        // Any short or failed read makes the result empty, which never equals a real digest.
        if (!reader.read(chunk.data(), n))
            return {};
        md5Update(&context, chunk.data(), uint32_t(n));
        remaining -= int64_t(n);
    }
    uint8_t digest[md5DigestSize];
    md5Final(digest, &context);
    return md5DigestToText(digest);
}

// Runs md5sum directly (no shell) and returns the digest it printed; empty on failure.
std::string digestByMd5sum(const std::string& path)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {};
    // The child's stdout goes into the pipe, and the parent reads it.
    const pid_t child = ::fork();
    if (child < 0)
    {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return {};
    }
    // execlp searches PATH. The "--" keeps a path beginning with '-' from being read as an option.
    // _exit(127) ends a child whose exec failed, without running the parent's exit handlers.
    if (child == 0)
    {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::execlp("md5sum", "md5sum", "--", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[256];
    for (;;)
    {
        // The parent closed its write end just above, so read returns 0 once md5sum exits. If the
        // parent still held that end, the loop would never see end of file.
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof(buffer));
        if (n > 0)
            output.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeEnds[0]);
    int status = 0;
    // Retried on EINTR so the child is always reaped before its status is read.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    // md5sum must exit normally with 0 and print at least the 32 hex characters that open its
    // line.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.size() < 32)
        return {};
    return output.substr(0, 32);
}

// Creates or truncates with mode 0600. Writes in pieces of at most 16 MiB (1 << 24), retries
// EINTR, and stops on 0 or an error. Success needs every byte written and a clean close.
bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& data)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < data.size())
    {
        const ssize_t n = ::write(fd, data.data() + done, std::min<size_t>(data.size() - done, 1 << 24));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return ::close(fd) == 0 && done == data.size();
}

// Decimal megabytes, matching md5sum-style MB/s figures elsewhere.
double megabytesPerSecond(size_t bytes, double seconds)
{
    return double(bytes) / 1e6 / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    // A non-numeric argument parses as 0, which the range check rejects.
    const size_t mebibytes = argc > 1 ? size_t(std::strtoul(argv[1], nullptr, 10)) : 256;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // The upper bound keeps size under 2^32: 4095 << 20 is 4293918720.
    if (mebibytes == 0 || mebibytes >= 4096)
    {
        std::fprintf(stderr, "size must be 1 to 4095 MiB\n");
        return 2;
    }
    const size_t size = mebibytes << 20;

    std::vector<uint8_t> data(size);
    // Xorshift64 with shifts 13, 7 and 17. The state must be non-zero, because zero maps to zero
    // forever.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < size; i += 8)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // size is a whole number of MiB, so every copy here is 8 bytes; the min only guards a
        // partial tail. Bytes are stored in host order.
        std::memcpy(data.data() + i, &state, std::min<size_t>(8, size - i));
    }

    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/md5bench-XXXXXX";
    // mkdtemp fills in the X's through data(), which is writable since C++17.
    if (::mkdtemp(folder.data()) == nullptr)
    {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = folder + "/data.bin";
    int result = 0;

    if (!writeWholeFile(path, data))
    {
        std::perror("writing the test file");
        result = 1;
    }
    else
    {
        // The buffer digest is the reference. The file reader's warm-up run and md5sum must both
        // equal it before any timing starts.
        const std::string expected = digestOfBuffer(data);
        // Warm the page cache so that both sides read from memory.
        const std::string warm = digestOfFile(path);
        const std::string theirs = digestByMd5sum(path);
        if (warm != expected || theirs != expected)
        {
            std::fprintf(stderr, "digest mismatch: buffer %s, reader %s, md5sum %s\n", expected.c_str(),
                         warm.c_str(), theirs.empty() ? "(failed)" : theirs.c_str());
            result = 1;
        }
        else
        {
            double bestBuffer = 1e30, bestFile = 1e30, bestMd5sum = 1e30;
            // Rounds stop after the first one with a mismatch. In each round the order is buffer,
            // file, then md5sum.
            for (int round = 0; round < rounds && result == 0; ++round)
            {
                Clock::time_point start = Clock::now();
                const bool bufferOk = digestOfBuffer(data) == expected;
                bestBuffer = std::min(bestBuffer, secondsSince(start));

                start = Clock::now();
                const bool fileOk = digestOfFile(path) == expected;
                bestFile = std::min(bestFile, secondsSince(start));

                start = Clock::now();
                const bool md5sumOk = digestByMd5sum(path) == expected;
                bestMd5sum = std::min(bestMd5sum, secondsSince(start));

                if (!bufferOk || !fileOk || !md5sumOk)
                {
                    std::fprintf(stderr, "digest mismatch in round %d\n", round + 1);
                    result = 1;
                }
            }
            if (result == 0)
            {
                const double buffer = megabytesPerSecond(size, bestBuffer);
                const double file = megabytesPerSecond(size, bestFile);
                const double md5sum = megabytesPerSecond(size, bestMd5sum);
                std::printf("MD5 of %zu MiB, best of %d rounds, digest %s\n", mebibytes, rounds, expected.c_str());
                std::printf("  buffer, 131072-byte updates    %8.1f MB/s\n", buffer);
                std::printf("  file via BinaryFileRead        %8.1f MB/s\n", file);
                std::printf("  md5sum (coreutils) on the file %8.1f MB/s\n", md5sum);
                // Ratios above 1 mean our path beats md5sum. The md5sum time includes fork and
                // exec.
                std::printf("  ratio file / md5sum            %8.3f\n", file / md5sum);
                std::printf("  ratio buffer / md5sum          %8.3f\n", buffer / md5sum);
            }
        }
    }

    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
    // The file and folder are removed above on every path that got past mkdtemp.
    return result;
}
