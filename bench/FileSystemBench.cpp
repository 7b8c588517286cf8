// Speed of the file operations against the simulated instrument over loopback TCP:
//   1. uploadFile of a 64 MiB file, in MB/s, beside a bare cppzmq loop that
//      sends the same 131072-byte WriteFile chunks and waits for each reply
//      (goal: at least 0.7 times the bare loop);
//   2. validateUpdateFolder on a 256 MiB package, in MB/s, beside md5sum over
//      the same files.
//
//   FileSystemBench [size-scale]     e.g. FileSystemBench 0.25 for a quick run
#ifndef VESK_HAVE_INSTRUMENT_SIM
#include <cstdio>
int main() {
  std::fprintf(stderr, "FileSystemBench needs the simulated instrument: configure with tests on.\n");
  return 1;
}
#else

#include "client/ProgressUpdater.h"
#include "client/QELClient.h"
#include "client/RemoteFileSystem.h"
#include "instrument-sim/FileSystemSim.h"
#include "instrument-sim/SimulatedInstrument.h"

#include "API/Message/FileSystemMessages.pb.h"
#include "library/rpcz/rpcz.pb.h"

#include <zmq.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Every WriteFile carries this many bytes, in both the client upload and the bare loop. uploadSize
// is rounded down to a multiple of it, so the bare loop's last substr is a full chunk too.
constexpr std::size_t kChunk = 131072;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Deterministic bytes: the same seed always gives the same content. Seed 1 is used for the upload
// and seeds 10 to 13 for the package parts, so the files differ from one another.
std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The seed is mixed into the start state. Seed 0 still starts from 1.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    // Only the top byte of each linear congruential step is kept, because the low bits of a
    // generator modulo 2^32 repeat with short periods (the lowest bit simply alternates).
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Drops every progress report, so validateUpdateFolder's callbacks add nothing to the timed check.
class SilentProgress : public Lumerant::ProgressUpdater {
 public:
  void progress(float) override {}
};

// WriteFile calls written straight on a DEALER, one at a time.
class BareWriter {
 public:
  // A linger of 0 lets the socket close at destruction without waiting on unsent messages.
  explicit BareWriter(const std::string& endpoint) : socket_(context_, zmq::socket_type::dealer) {
    socket_.set(zmq::sockopt::linger, 0);
    socket_.connect(endpoint);
  }

  // Sends one request and blocks until its reply arrives. It returns true only if the reply echoes
  // this call's id and parses as a WriteFileResponse with RESULT_OK.
  bool write(const std::string& path, std::uint64_t offset, const std::string& bytes) {
    VeskProtocolMessage::WriteFileRequest request;
    request.set_file_path(path);
    request.set_file_offset_bytes(offset);
    request.set_buffer(bytes);
    rpcz::rpc_request_header header;
    header.set_service("FileSystemService");
    header.set_method("WriteFile");
    const std::uint64_t id = ++nextId_;
    const std::string headerBytes = header.SerializeAsString();
    const std::string requestBytes = request.SerializeAsString();
    // Four frames in this order: an empty delimiter, the 8-byte call id in host byte order, the
    // serialized header, and the request.
    socket_.send(zmq::message_t(), zmq::send_flags::sndmore);
    socket_.send(zmq::message_t(&id, sizeof id), zmq::send_flags::sndmore);
    socket_.send(zmq::buffer(headerBytes), zmq::send_flags::sndmore);
    socket_.send(zmq::buffer(requestBytes), zmq::send_flags::none);
    std::vector<zmq::message_t> reply;
    // Collects every part of the multipart reply until a frame without the more flag arrives.
    do {
      reply.emplace_back();
      (void)socket_.recv(reply.back());
    } while (reply.back().more());
    // reply[1] must be the id just sent. reply[3] is the response payload; reply[2], the response
    // header, is not looked at here.
    if (reply.size() < 4 || reply[1].size() != 8 || std::memcmp(reply[1].data(), &id, 8) != 0) return false;
    VeskProtocolMessage::WriteFileResponse response;
    return response.ParseFromArray(reply[3].data(), static_cast<int>(reply[3].size())) &&
           response.result() == VeskProtocolMessage::RESULT_OK;
  }

 private:
  // This is declared before socket_ so that it is constructed first, because socket_ is
  // initialised from it.
  zmq::context_t context_{1};
  zmq::socket_t socket_;
  std::uint64_t nextId_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  // Example: scale 0.3 gives 20132659 bytes. Integer division by 131072 gives 153 chunks, so
  // 20054016 bytes are uploaded.
  const std::size_t uploadSize = static_cast<std::size_t>(64.0 * 1024 * 1024 * scale) / kChunk * kChunk;
  // Not rounded. With four files, scale 1 makes a 256 MiB package.
  const std::size_t packageFileSize = static_cast<std::size_t>(64.0 * 1024 * 1024 * scale);
  const int packageFiles = 4;

  // mkdtemp rewrites the XXXXXX in place, so this must be a writable array, not a string literal.
  char folderPattern[] = "/tmp/vesk-fs-bench-XXXXXX";
  if (::mkdtemp(folderPattern) == nullptr) return 1;
  const std::filesystem::path work = folderPattern;

  // The instrument's folder in memory when possible: disk write-back would
  // dominate both figures.
  if (std::filesystem::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);

  InstrumentSim::SimulatedInstrument::Config config;
  config.host = "127.0.0.1";
  config.logRequestPayloads = false;
  InstrumentSim::SimulatedInstrument sim(config);
  sim.startOnFreePort(32000, 32999);
  // Set to 1 by any failing step. The run continues after a failure, so both figures still print.
  int status = 0;
  {
    // Lives in this inner scope, so it is destroyed before sim.stop().
    InstrumentSim::FileSystemSim fileSystem(sim);
    // Reports 2^40 bytes (1 TiB) free, far more than anything written here.
    fileSystem.setAvailableSpace(std::uint64_t(1) << 40);

    // 1. Upload.
    const std::string data = pattern(uploadSize, 1);
    const std::string local = (work / "upload.bin").string();
    std::ofstream(local, std::ios::binary) << data;

    Lumerant::QELClient client;
    if (client.connect("FileSystemBench", "1", "127.0.0.1", sim.port(), "") != 0) {
      std::fprintf(stderr, "connect failed\n");
      return 1;
    }
    auto& remote = *client.getFileSystem();
    // The warm-up goes to a separate path, so first-call setup stays out of the timed rounds.
    remote.uploadFile(Poco::Path(local), Poco::Path("/warm.bin"), nullptr);  // warm-up
    // Alternating rounds, best of each, so that one slow moment hurts neither side.
    BareWriter bare(sim.rpcEndpoint());
    // Starting values far above any real time, so round one always replaces them.
    double clientTime = 1e9, bareTime = 1e9;
    for (int round = 0; round < 3; ++round) {
      auto start = Clock::now();
      if (!remote.uploadFile(Poco::Path(local), Poco::Path("/upload.bin"), nullptr)) {
        std::fprintf(stderr, "uploadFile failed\n");
        status = 1;
      }
      clientTime = std::min(clientTime, seconds(Clock::now() - start));
      start = Clock::now();
      for (std::size_t offset = 0; offset < data.size(); offset += kChunk)
        if (!bare.write("/bare.bin", offset, data.substr(offset, kChunk))) {
          std::fprintf(stderr, "bare WriteFile failed\n");
          status = 1;
          break;
        }
      bareTime = std::min(bareTime, seconds(Clock::now() - start));
    }
    // Decimal megabytes: the 64 MiB upload counts as 67.1 MB.
    const double megabytes = static_cast<double>(data.size()) / 1e6;
    // bareTime / clientTime equals client MB/s over bare MB/s. For example, 0.7 means the client
    // reaches 70% of the bare loop's speed.
    std::printf("1. uploadFile of %.0f MB: client %.0f MB/s, bare loop %.0f MB/s, ratio %.2f (goal >= 0.7)\n",
                megabytes, megabytes / clientTime, megabytes / bareTime, bareTime / clientTime);
    client.disconnect();
  }
  // The package check below uses a RemoteFileSystem built from nullptr and a local path, so the
  // simulator is stopped first.
  sim.stop();

  // 2. Package check.
  const std::filesystem::path package = work / "package";
  std::filesystem::create_directory(package);
  // install.info is a VERSION line, a TIME_EST line, then one "name digest" line per file. The
  // zero digests are placeholders, rebuilt below.
  std::string info = "VERSION 9.9.9\nTIME_EST 60\n";
  std::string md5List;
  for (int i = 0; i < packageFiles; ++i) {
    const std::string name = "part" + std::to_string(i) + ".bin";
    const std::string bytes = pattern(packageFileSize, static_cast<unsigned>(i + 10));
    std::ofstream((package / name).string(), std::ios::binary) << bytes;
    info += name + " 00000000000000000000000000000000\n";
    // Each path is single-quoted for the shell that std::system starts.
    md5List += " '" + (package / name).string() + "'";
  }
  // Digest fields that never match would stop the check at the first file, so
  // take the real ones from md5sum, timed as the baseline.
  auto start = Clock::now();
  const std::string command = "md5sum" + md5List + " > '" + (work / "sums.txt").string() + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "md5sum failed\n");
  // This baseline includes starting the shell and md5sum.
  const double md5sumTime = seconds(Clock::now() - start);
  // Rebuilt from scratch, dropping the placeholder digest lines.
  info = "VERSION 9.9.9\nTIME_EST 60\n";
  {
    std::ifstream sums(work / "sums.txt");
    std::string digest, path;
    while (sums >> digest >> path) info += std::filesystem::path(path).filename().string() + " " + digest + "\n";
  }
  // Written after the parts, once their real digests are known.
  std::ofstream((package / "install.info").string()) << info;

  Lumerant::RemoteFileSystem checker(nullptr);
  SilentProgress progress;
  std::string version;
  std::int32_t estimate = 0;
  start = Clock::now();
  // A trailing slash is appended to the folder path. The version and estimate come back through
  // the references, and a result of 0 is treated as refusal.
  const std::uint64_t sum = checker.validateUpdateFolder(Poco::Path(package.string() + "/"), version, estimate, progress);
  const double checkTime = seconds(Clock::now() - start);
  // Four files of 64 MiB at scale 1 give 268.4 decimal MB.
  const double packageMegabytes = static_cast<double>(packageFileSize) * packageFiles / 1e6;
  if (sum == 0) {
    std::fprintf(stderr, "validateUpdateFolder refused the package\n");
    status = 1;
  }
  std::printf("2. validateUpdateFolder of %.0f MB: %.0f MB/s (pause per block included), md5sum %.0f MB/s\n",
              packageMegabytes, packageMegabytes / checkTime, packageMegabytes / md5sumTime);

  // The error_code overload keeps a failed cleanup from throwing and from changing status.
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return status;
}
#endif
