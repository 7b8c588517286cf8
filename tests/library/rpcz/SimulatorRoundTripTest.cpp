// The transport against the simulated instrument, which checks every request
// strictly on its own (cppzmq) side: over loopback TCP and over inproc on a
// shared context.
#include "instrument-sim/SimulatedInstrument.h"

#include "API/Message/ClientMessages.rpcz.h"
#include "API/Message/ObjectMessages.rpcz.h"
#include "library/rpcz/application.h"
#include "library/rpcz/rpc_error.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

namespace {

using InstrumentSim::SimulatedInstrument;
using VeskProtocolMessage::ClientService_Stub;

std::string violationsText(const SimulatedInstrument& instrument) {
  std::string text;
  // One line per violation in the form Service.method: what, printed only when the expectation
  // beside it fails.
  for (const auto& v : instrument.violations()) text += v.service + "." + v.method + ": " + v.what + "\n";
  return text;
}

// The order matters: Ping sends the client id that Add returned, so Add must succeed first.
void identifyAddAndPing(ClientService_Stub& stub) {
  VeskProtocolMessage::ClientIdentifyServerResponse identity;
  stub.IdentifyServer(VeskProtocolMessage::ClientIdentifyServerRequest(), &identity, 5000);
  EXPECT_EQ(identity.api_name(), "Lumerant Development");
  EXPECT_EQ(identity.api_version(), 1);

  VeskProtocolMessage::ClientAddRequest add;
  add.set_client_name("Vesk System Updater");
  add.set_client_version("1.0.7");
  VeskProtocolMessage::ClientAddResponse added;
  stub.Add(add, &added, 5000);
  // EXPECT_GE against 1 makes a client id of zero a failure.
  EXPECT_GE(added.client_id(), 1);

  VeskProtocolMessage::ClientPingRequest ping;
  ping.set_client_id(added.client_id());
  VeskProtocolMessage::ClientPingResponse pong;
  EXPECT_NO_THROW(stub.Ping(ping, &pong, 5000));
}

TEST(SimulatorRoundTrip, LoopbackTcp) {
  SimulatedInstrument::Config config;
  config.host = "127.0.0.1";
  config.pingInterval = std::chrono::milliseconds(0);
  SimulatedInstrument instrument(config);
  instrument.startOnFreePort(42000, 48000);

  rpcz::application app;
  ClientService_Stub stub(app.create_rpc_channel(instrument.rpcEndpoint()), true);
  identifyAddAndPing(stub);
  EXPECT_TRUE(instrument.violations().empty()) << violationsText(instrument);
}

TEST(SimulatorRoundTrip, InprocOnASharedContext) {
  zmq::context_t context(1);
  SimulatedInstrument::Config config;
  config.host = "inproc";
  // The process id keeps the inproc name apart between processes: for example, pid 123456 gives
  // 123456 % 20000 = 3456, so port 33456; the result always lies between 30000 and 49999.
  config.port = 30000 + static_cast<int>(::getpid() % 20000);
  config.pingInterval = std::chrono::milliseconds(0);
  {
    SimulatedInstrument instrument(config, &context);
    instrument.start();
    rpcz::application::options options;
    // Inproc endpoints are only reachable from sockets in the same ZeroMQ context, so the client
    // must use the instrument's context.
    options.zeromq_context = &context;
    rpcz::application app(options);
    ClientService_Stub stub(app.create_rpc_channel(instrument.rpcEndpoint()), true);
    identifyAddAndPing(stub);
    EXPECT_TRUE(instrument.violations().empty()) << violationsText(instrument);
  }
}

TEST(SimulatorRoundTrip, AnUnimplementedMethodThrowsItsErrorPromptly) {
  SimulatedInstrument::Config config;
  config.host = "127.0.0.1";
  config.pingInterval = std::chrono::milliseconds(0);
  // Off, so the unhandled GetName call is answered with an error instead of being counted as a
  // violation.
  config.unknownCallsAreViolations = false;
  SimulatedInstrument instrument(config);
  instrument.startOnFreePort(42000, 48000);

  rpcz::application app;
  VeskProtocolMessage::ObjectService_Stub objects(app.create_rpc_channel(instrument.rpcEndpoint()), true);
  VeskProtocolMessage::GetNameResponse response;
  try {
    objects.GetName(VeskProtocolMessage::GetNameRequest(), &response, 5000);
    // FAIL is enough here: no thread is running that would need joining.
    FAIL() << "no exception";
  } catch (const rpcz::rpc_error& e) {
    EXPECT_EQ(e.get_status(), rpcz::status::APPLICATION_ERROR);
    EXPECT_EQ(e.get_application_error_code(), -5);
    EXPECT_EQ(e.get_error_message(), "Method GetName() not implemented.");
  }
}

}  // namespace
