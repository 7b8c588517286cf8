// Speed of the RPC transport over loopback TCP to the simulated instrument,
// each figure beside a bare cppzmq DEALER -> ROUTER loop that sends the same
// frames to the same instrument:
//   1. median round trip of a synchronous ClientService.Ping through stub and
//      transport (goal: at most 2.0 times the bare loop);
//   2. synchronous FileSystemService.WriteFile calls carrying a 131072-byte
//      chunk, in MB/s (goal: at least 0.7 times the bare loop);
//   3. pipelined asynchronous Ping calls per second from 4 threads.
//
//   RpcBench [rounds-scale]     e.g. RpcBench 0.2 for a quick run
#ifndef VESK_HAVE_INSTRUMENT_SIM
#include <cstdio>
int main() {
  std::fprintf(stderr, "RpcBench needs the simulated instrument: configure with tests on.\n");
  return 1;
}
#else

#include "instrument-sim/SimulatedInstrument.h"

#include "API/Message/ClientMessages.rpcz.h"
#include "API/Message/FileSystemMessages.rpcz.h"
#include "library/rpcz/application.h"
#include "library/rpcz/closure.h"
#include "library/rpcz/rpc.h"
#include "library/rpcz/rpc_error.h"
#include "library/rpcz/rpcz.pb.h"

#include <zmq.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using VeskProtocolMessage::ClientPingRequest;
using VeskProtocolMessage::ClientPingResponse;
using VeskProtocolMessage::ClientService_Stub;
using VeskProtocolMessage::FileSystemService_Stub;
using VeskProtocolMessage::WriteFileRequest;
using VeskProtocolMessage::WriteFileResponse;

// The simulated WriteFile handler below answers OK only for buffers of exactly this size.
constexpr size_t kChunk = 131072;

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes a copy, so sorting leaves the caller's vector untouched. For an even count it picks the
// upper middle value; with 4 values that is index 2.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The same four frames as the transport sends, written straight on a DEALER.
class BareClient {
 public:
  explicit BareClient(const std::string& endpoint) : socket_(context_, zmq::socket_type::dealer) {
    socket_.set(zmq::sockopt::linger, 0);
    socket_.connect(endpoint);
  }

  // One synchronous call; false when the reply is not OK.
  bool call(const std::string& service, const std::string& method, const google::protobuf::Message& request,
            google::protobuf::Message* response) {
    rpcz::rpc_request_header header;
    header.set_service(service);
    header.set_method(method);
    const uint64_t id = ++nextId_;
    // Each frame is allocated at its exact size and the message is serialized straight into it.
    zmq::message_t headerFrame(header.ByteSizeLong());
    header.SerializeToArray(headerFrame.data(), static_cast<int>(headerFrame.size()));
    zmq::message_t requestFrame(request.ByteSizeLong());
    request.SerializeToArray(requestFrame.data(), static_cast<int>(requestFrame.size()));
    // Frame order: an empty delimiter, the 8-byte id, the header, then the request.
    socket_.send(zmq::message_t(), zmq::send_flags::sndmore);
    socket_.send(zmq::message_t(&id, sizeof id), zmq::send_flags::sndmore);
    socket_.send(headerFrame, zmq::send_flags::sndmore);
    socket_.send(requestFrame, zmq::send_flags::none);

    std::vector<zmq::message_t> reply;
    do {
      reply.emplace_back();
      (void)socket_.recv(reply.back());
    } while (reply.back().more());
    // The reply must have at least four frames and echo this call's id.
    if (reply.size() < 4 || reply[1].size() != 8 || std::memcmp(reply[1].data(), &id, 8) != 0) return false;
    rpcz::rpc_response_header responseHeader;
    if (!responseHeader.ParseFromArray(reply[2].data(), static_cast<int>(reply[2].size()))) return false;
    // Unlike BareWriter, the response header's status is checked before the payload is parsed.
    if (responseHeader.status() != rpcz::rpc_response_header::OK) return false;
    return response->ParseFromArray(reply[3].data(), static_cast<int>(reply[3].size()));
  }

 private:
  zmq::context_t context_{1};
  zmq::socket_t socket_;
  uint64_t nextId_ = 0;
};

// One caller's window. inFlight is guarded by mutex, and slotFree wakes the caller when a call
// ends. completed and failed are atomic because done may run on a thread other than the caller.
struct Pipeline {
  std::mutex mutex;
  std::condition_variable slotFree;
  int inFlight = 0;
  std::atomic<long> completed{0};
  std::atomic<long> failed{0};
};

// One per asynchronous call, allocated on the heap. It keeps the rpc and response alive until done
// runs and deletes it.
struct PipelinedCall {
  rpcz::rpc rpc;
  ClientPingResponse response;
  Pipeline* pipeline = nullptr;
  static void done(PipelinedCall* call) {
    // The pointer is read before delete, because the call object is gone afterwards.
    Pipeline* pipeline = call->pipeline;
    if (!call->rpc.ok()) ++pipeline->failed;
    ++pipeline->completed;
    delete call;
    {
      std::lock_guard<std::mutex> lock(pipeline->mutex);
      // The slot is released under the lock, so a waiter re-checking inFlight sees the new count.
      --pipeline->inFlight;
    }
    pipeline->slotFree.notify_one();
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The scale is at least 0.01. Example: 0.2 gives 1010 pings, 210 chunks and a 700 ms pipeline
  // phase.
  const double scale = argc > 1 ? std::max(0.01, std::atof(argv[1])) : 1.0;
  const int pingRounds = static_cast<int>(5000 * scale) + 10;
  const int chunkRounds = static_cast<int>(1000 * scale) + 10;
  const auto pipelineTime = std::chrono::milliseconds(static_cast<int>(3000 * scale) + 100);

  InstrumentSim::SimulatedInstrument::Config config;
  config.host = "127.0.0.1";
  config.pingInterval = std::chrono::milliseconds(0);
  config.logRequestPayloads = false;
  InstrumentSim::SimulatedInstrument instrument(config);
  // This handler replaces WriteFile with a size check and nothing more, so section 2 measures the
  // transport.
  instrument.on<WriteFileRequest, WriteFileResponse>(
      "FileSystemService", "WriteFile",
      [](const WriteFileRequest& request, WriteFileResponse& response, InstrumentSim::CallContext&) {
        response.set_result(request.buffer().size() == kChunk ? VeskProtocolMessage::RESULT_OK
                                                              : VeskProtocolMessage::RESULT_WRONG_PARAMETER);
      });
  instrument.startOnFreePort(42000, 48000);
  const std::string endpoint = instrument.rpcEndpoint();
  std::printf("RpcBench against the simulated instrument at %s\n", endpoint.c_str());

  rpcz::application app;  // three workers, as the client has
  ClientService_Stub client(app.create_rpc_channel(endpoint), true);
  FileSystemService_Stub files(app.create_rpc_channel(endpoint), true);
  BareClient bare(endpoint);

  // 1. Round trip of a synchronous Ping.
  ClientPingRequest ping;
  ping.set_client_id(1);
  ClientPingResponse pong;
  // 200 untimed warm-up pairs before measuring.
  for (int i = 0; i < 200; ++i) {
    client.Ping(ping, &pong, 5000);
    bare.call("ClientService", "Ping", ping, &pong);
  }
  std::vector<double> stubTimes, bareTimes;
  // Stub and bare calls alternate in every iteration, so drift affects both alike.
  for (int i = 0; i < pingRounds; ++i) {
    Clock::time_point start = Clock::now();
    client.Ping(ping, &pong, 5000);
    stubTimes.push_back(microseconds(Clock::now() - start));
    start = Clock::now();
    if (!bare.call("ClientService", "Ping", ping, &pong)) std::fprintf(stderr, "bare Ping failed\n");
    bareTimes.push_back(microseconds(Clock::now() - start));
  }
  const double stubRtt = median(stubTimes), bareRtt = median(bareTimes);
  std::printf("1. Ping round trip (median of %d): stub %.1f us, bare %.1f us, ratio %.2f (goal <= 2.0)\n",
              pingRounds, stubRtt, bareRtt, stubRtt / bareRtt);

  // 2. Synchronous 131072-byte chunks.
  WriteFileRequest write;
  write.set_file_path("/Updater/CurrentUpdater/bench.bin");
  // Exactly kChunk bytes, so the handler answers RESULT_OK.
  write.mutable_buffer()->assign(kChunk, '\x5A');
  WriteFileResponse written;
  for (int i = 0; i < 20; ++i) {
    files.WriteFile(write, &written, 5000);
    bare.call("FileSystemService", "WriteFile", write, &written);
  }
  Clock::duration stubTime{}, bareTime{};
  std::vector<double> stubChunkTimes, bareChunkTimes;
  for (int i = 0; i < chunkRounds; ++i) {
    // Call i writes at i × 131072; for example, i = 3 writes at offset 393216.
    write.set_file_offset_bytes(static_cast<uint64_t>(i) * kChunk);
    Clock::time_point start = Clock::now();
    files.WriteFile(write, &written, 5000);
    Clock::duration took = Clock::now() - start;
    stubTime += took;
    stubChunkTimes.push_back(microseconds(took));
    // The bare call below reuses written, so this check must come before it.
    if (written.result() != VeskProtocolMessage::RESULT_OK) std::fprintf(stderr, "WriteFile failed\n");
    start = Clock::now();
    if (!bare.call("FileSystemService", "WriteFile", write, &written)) std::fprintf(stderr, "bare WriteFile failed\n");
    took = Clock::now() - start;
    bareTime += took;
    bareChunkTimes.push_back(microseconds(took));
  }
  // At scale 1, 1010 calls × 131072 bytes is 132.4 MB. The rates use summed times, while the
  // medians are printed separately.
  const double megabytes = static_cast<double>(kChunk) * chunkRounds / 1e6;
  const double stubRate = megabytes / std::chrono::duration<double>(stubTime).count();
  const double bareRate = megabytes / std::chrono::duration<double>(bareTime).count();
  std::printf("2. WriteFile of %zu-byte chunks (%d calls): stub %.0f MB/s, bare %.0f MB/s, ratio %.2f (goal >= 0.7)\n",
              kChunk, chunkRounds, stubRate, bareRate, stubRate / bareRate);
  std::printf("   median per chunk: stub %.0f us, bare %.0f us\n", median(stubChunkTimes), median(bareChunkTimes));

  // 3. Pipelined asynchronous Pings from 4 threads, up to 64 in flight each.
  const int threads = 4, window = 64;
  Pipeline pipeline;
  std::vector<std::thread> callers;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + pipelineTime;
  for (int t = 0; t < threads; ++t) {
    // Every thread shares the stub and request but keeps its own window, so the limit of 64
    // applies per thread.
    callers.emplace_back([&] {
      Pipeline local;  // per-thread window
      while (Clock::now() < end) {
        {
          std::unique_lock<std::mutex> lock(local.mutex);
          local.slotFree.wait(lock, [&] { return local.inFlight < window; });
          // The slot is taken before the call is issued, so done's decrement always follows this
          // increment.
          ++local.inFlight;
        }
        auto* call = new PipelinedCall;
        call->pipeline = &local;
        call->rpc.set_deadline_ms(10000);
        // The asynchronous overload: done runs when the call finishes, whether it succeeded or
        // not.
        client.Ping(ping, &call->response, &call->rpc, rpcz::new_callback(&PipelinedCall::done, call));
      }
      std::unique_lock<std::mutex> lock(local.mutex);
      // Drains this thread's calls before local goes out of scope, because each pending callback
      // points at it.
      local.slotFree.wait(lock, [&] { return local.inFlight == 0; });
      pipeline.completed += local.completed;
      pipeline.failed += local.failed;
    });
  }
  for (std::thread& caller : callers) caller.join();
  // The elapsed time includes the drain after end, so late replies are counted against time as
  // well.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("3. Pipelined async Ping from %d threads (%d in flight each): %.0f calls/s (%ld calls, %ld failed)\n",
              threads, window, static_cast<double>(pipeline.completed) / seconds, pipeline.completed.load(),
              pipeline.failed.load());
  // Failed calls in sections 1 to 3 are only reported on stderr; the exit status stays 0.
  return 0;
}

#endif
