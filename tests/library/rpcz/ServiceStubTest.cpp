// The generated stubs of all eight services: every method sends its own name
// under its service's name, in declaration order, with the request and
// response types of its schema entry; and the synchronous form's errors.
#include "EchoPeer.h"
#include "RawRouterPeer.h"

#include "API/Message/ClientMessages.rpcz.h"
#include "API/Message/EventMessages.rpcz.h"
#include "API/Message/FileSystemMessages.rpcz.h"
#include "API/Message/ObjectMessages.rpcz.h"
#include "API/Message/ParameterDescriptorMessages.rpcz.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "API/Message/UndoMessages.rpcz.h"
#include "Products/Common/MainLib/CommonProductMessages.rpcz.h"
#include "library/rpcz/application.h"
#include "library/rpcz/rpc.h"
#include "library/rpcz/rpc_channel.h"
#include "library/rpcz/rpc_error.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/common.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using vesk_test::RawRequest;
using vesk_test::RawRouterPeer;
namespace status = rpcz::status;

// The request and response types that a generated method takes.
struct Signature {
  std::string request;
  std::string response;
};

// Calls the asynchronous form of one generated method with an empty request.
template <typename Stub, typename Request, typename Response>
Signature invoke(rpcz::rpc_channel* channel, void (Stub::*method)(const Request&, Response*, rpcz::rpc*, rpcz::closure*),
                 rpcz::rpc* rpc) {
  // The stub is a local that is gone once the call is made, so only the channel and the rpc carry
  // the request onward; this is the one-argument constructor, unlike the two- and three-argument
  // ones used further down.
  Stub stub(channel);
  (stub.*method)(Request(), nullptr, rpc, nullptr);
  // Request and Response are deduced from the member-function pointer, so these full names are the
  // types the generated C++ signature really takes, ready to be compared with what the schema
  // descriptor says.
  return {Request::descriptor()->full_name(), Response::descriptor()->full_name()};
}

// One method of one service: the name it is expected to send, and a type-erased caller that hides
// which stub class and which request and response types it uses.
struct MethodRow {
  const char* name;
  std::function<Signature(rpcz::rpc_channel*, rpcz::rpc*)> call;
};

// #Method turns the identifier into the string literal the row is checked against, so a row's name
// is the C++ method name exactly as written; the lambda captures nothing, so each row costs only
// the std::function that holds it.
#define ROW(Stub, Method) \
  MethodRow { #Method, [](rpcz::rpc_channel* c, rpcz::rpc* r) { return invoke(c, &Stub::Method, r); } }

// service must equal both the descriptor's name and the service field of every sent header;
// schemaFile must equal the descriptor's file name; descriptor is the generated static accessor,
// called only when the test runs.
struct ServiceTable {
  const char* service;
  const char* schemaFile;
  const google::protobuf::ServiceDescriptor* (*descriptor)();
  std::vector<MethodRow> methods;  // in declaration order: the row is the index
};

// Built once on first use as a function-local static and returned by reference; the position of
// each table in the vector is the test parameter, so ClientService is 0 and SoundLibraryService is
// 7.
const std::vector<ServiceTable>& serviceTables() {
  static const std::vector<ServiceTable> tables = {
    {"ClientService", "API/Message/ClientMessages.proto", &VeskProtocolMessage::ClientService_Stub::descriptor,
     {
      ROW(VeskProtocolMessage::ClientService_Stub, IdentifyServer),
      ROW(VeskProtocolMessage::ClientService_Stub, Add),
      ROW(VeskProtocolMessage::ClientService_Stub, Remove),
      ROW(VeskProtocolMessage::ClientService_Stub, SetDateTime),
      ROW(VeskProtocolMessage::ClientService_Stub, Ping),
      ROW(VeskProtocolMessage::ClientService_Stub, Quit),
      ROW(VeskProtocolMessage::ClientService_Stub, Checkpoint),
     }},
    {"EventService", "API/Message/EventMessages.proto", &VeskProtocolMessage::EventService_Stub::descriptor,
     {
      ROW(VeskProtocolMessage::EventService_Stub, NoteOn),
      ROW(VeskProtocolMessage::EventService_Stub, NoteOff),
      ROW(VeskProtocolMessage::EventService_Stub, RawMidiMessage),
     }},
    {"FileSystemService", "API/Message/FileSystemMessages.proto", &VeskProtocolMessage::FileSystemService_Stub::descriptor,
     {
      ROW(VeskProtocolMessage::FileSystemService_Stub, GetExternalRootPath),
      ROW(VeskProtocolMessage::FileSystemService_Stub, GetRootPath),
      ROW(VeskProtocolMessage::FileSystemService_Stub, GetFileList),
      ROW(VeskProtocolMessage::FileSystemService_Stub, Synchronize),
      ROW(VeskProtocolMessage::FileSystemService_Stub, WriteGlobalSettings),
      ROW(VeskProtocolMessage::FileSystemService_Stub, WriteFile),
      ROW(VeskProtocolMessage::FileSystemService_Stub, ReadFile),
      ROW(VeskProtocolMessage::FileSystemService_Stub, DeleteFile),
      ROW(VeskProtocolMessage::FileSystemService_Stub, StartSystemUpdate),
      ROW(VeskProtocolMessage::FileSystemService_Stub, GetCalibrationData),
      ROW(VeskProtocolMessage::FileSystemService_Stub, SetCalibrationData),
      ROW(VeskProtocolMessage::FileSystemService_Stub, GetAvailableUserStorageSpace),
      ROW(VeskProtocolMessage::FileSystemService_Stub, GetFolderSize),
      ROW(VeskProtocolMessage::FileSystemService_Stub, GetFileSize),
     }},
    {"ProductService", "Products/Common/MainLib/CommonProductMessages.proto", &VeskProtocolMessage::CommonProduct::ProductService_Stub::descriptor,
     {
      ROW(VeskProtocolMessage::CommonProduct::ProductService_Stub, ShowPopupMessage),
      ROW(VeskProtocolMessage::CommonProduct::ProductService_Stub, PreventActivity),
      ROW(VeskProtocolMessage::CommonProduct::ProductService_Stub, Reboot),
      ROW(VeskProtocolMessage::CommonProduct::ProductService_Stub, GetMasterEQCoeffs),
      ROW(VeskProtocolMessage::CommonProduct::ProductService_Stub, GetUserSampleBankMemory),
      ROW(VeskProtocolMessage::CommonProduct::ProductService_Stub, GetPatchSequencerLaneStatus),
      ROW(VeskProtocolMessage::CommonProduct::ProductService_Stub, GetZembaPhysicsPosition),
      ROW(VeskProtocolMessage::CommonProduct::ProductService_Stub, SetZembaPhysicsPosition),
      ROW(VeskProtocolMessage::CommonProduct::ProductService_Stub, SelectLayer),
      ROW(VeskProtocolMessage::CommonProduct::ProductService_Stub, GetSelectedLayer),
      ROW(VeskProtocolMessage::CommonProduct::ProductService_Stub, GetAnimationValues),
      ROW(VeskProtocolMessage::CommonProduct::ProductService_Stub, Randomize),
     }},
    {"ObjectService", "API/Message/ObjectMessages.proto", &VeskProtocolMessage::ObjectService_Stub::descriptor,
     {
      ROW(VeskProtocolMessage::ObjectService_Stub, GetID),
      ROW(VeskProtocolMessage::ObjectService_Stub, GetName),
      ROW(VeskProtocolMessage::ObjectService_Stub, IsEnabled),
      ROW(VeskProtocolMessage::ObjectService_Stub, GetFullPath),
      ROW(VeskProtocolMessage::ObjectService_Stub, GetDigest),
      ROW(VeskProtocolMessage::ObjectService_Stub, GetMultipleDigests),
      ROW(VeskProtocolMessage::ObjectService_Stub, GetDeepDigest),
      ROW(VeskProtocolMessage::ObjectService_Stub, GetNumChildren),
      ROW(VeskProtocolMessage::ObjectService_Stub, GetChildObject),
      ROW(VeskProtocolMessage::ObjectService_Stub, HasDynamicChildren),
      ROW(VeskProtocolMessage::ObjectService_Stub, DeleteChildObject),
      ROW(VeskProtocolMessage::ObjectService_Stub, RearrangeChildObject),
      ROW(VeskProtocolMessage::ObjectService_Stub, CreateChildObject),
      ROW(VeskProtocolMessage::ObjectService_Stub, CanCreateChildObject),
      ROW(VeskProtocolMessage::ObjectService_Stub, CanCreateType),
      ROW(VeskProtocolMessage::ObjectService_Stub, HasValue),
      ROW(VeskProtocolMessage::ObjectService_Stub, GetParameterDescriptor),
      ROW(VeskProtocolMessage::ObjectService_Stub, GetValue),
      ROW(VeskProtocolMessage::ObjectService_Stub, SetValue),
      ROW(VeskProtocolMessage::ObjectService_Stub, SetValueByRelativeSteps),
      ROW(VeskProtocolMessage::ObjectService_Stub, SuggestValue),
      ROW(VeskProtocolMessage::ObjectService_Stub, SetObjectInfo),
      ROW(VeskProtocolMessage::ObjectService_Stub, WriteToFile),
      ROW(VeskProtocolMessage::ObjectService_Stub, ReadFromFile),
      ROW(VeskProtocolMessage::ObjectService_Stub, WriteToBuffer),
      ROW(VeskProtocolMessage::ObjectService_Stub, ReadFromBuffer),
      ROW(VeskProtocolMessage::ObjectService_Stub, WriteToDatabase),
      ROW(VeskProtocolMessage::ObjectService_Stub, CopyFromDatabase),
      ROW(VeskProtocolMessage::ObjectService_Stub, HasDefaultSettings),
      ROW(VeskProtocolMessage::ObjectService_Stub, WriteAsDefaults),
      ROW(VeskProtocolMessage::ObjectService_Stub, RecallDefaultSettings),
      ROW(VeskProtocolMessage::ObjectService_Stub, GetProgramFromPool),
      ROW(VeskProtocolMessage::ObjectService_Stub, GetPerformanceFromPool),
      ROW(VeskProtocolMessage::ObjectService_Stub, DebugString),
      ROW(VeskProtocolMessage::ObjectService_Stub, CollectModulationTargets),
      ROW(VeskProtocolMessage::ObjectService_Stub, GetModulatedValuesAndSources),
     }},
    {"ParameterDescriptorService", "API/Message/ParameterDescriptorMessages.proto", &VeskProtocolMessage::ParameterDescriptorService_Stub::descriptor,
     {
      ROW(VeskProtocolMessage::ParameterDescriptorService_Stub, GetDigest),
      ROW(VeskProtocolMessage::ParameterDescriptorService_Stub, GetMultipleDigests),
      ROW(VeskProtocolMessage::ParameterDescriptorService_Stub, IsValidValue),
      ROW(VeskProtocolMessage::ParameterDescriptorService_Stub, GetValidValues),
      ROW(VeskProtocolMessage::ParameterDescriptorService_Stub, ClipValue),
      ROW(VeskProtocolMessage::ParameterDescriptorService_Stub, ConvertValueToText),
      ROW(VeskProtocolMessage::ParameterDescriptorService_Stub, ConvertTextToValue),
      ROW(VeskProtocolMessage::ParameterDescriptorService_Stub, IsAssociatedLeafObject),
      ROW(VeskProtocolMessage::ParameterDescriptorService_Stub, GetModulationSourceObject),
      ROW(VeskProtocolMessage::ParameterDescriptorService_Stub, GetValueGroup),
      ROW(VeskProtocolMessage::ParameterDescriptorService_Stub, ConvertValueToStorage),
      ROW(VeskProtocolMessage::ParameterDescriptorService_Stub, ConvertValueFromStorage),
     }},
    {"UndoService", "API/Message/UndoMessages.proto", &VeskProtocolMessage::UndoService_Stub::descriptor,
     {
      ROW(VeskProtocolMessage::UndoService_Stub, ClearUndoHistory),
      ROW(VeskProtocolMessage::UndoService_Stub, GetStatus),
      ROW(VeskProtocolMessage::UndoService_Stub, BeginNewTransaction),
      ROW(VeskProtocolMessage::UndoService_Stub, Undo),
      ROW(VeskProtocolMessage::UndoService_Stub, Redo),
      ROW(VeskProtocolMessage::UndoService_Stub, ClearFutureTransactions),
      ROW(VeskProtocolMessage::UndoService_Stub, SetDirty),
     }},
    {"SoundLibraryService", "API/Message/SoundLibraryMessages.proto", &VeskProtocolMessage::SoundLibraryService_Stub::descriptor,
     {
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, CreateView),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, DeleteView),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, SetReadColumns),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, SetSortCondition),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, SetSearchCondition),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, CountResults),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, ReadRecords),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, GetIndexOfRowID),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, GetRowIDOfIndex),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, GetRowIDVectorOfIndex),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, GetCollectionMultiSampleList),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, GetRowIdsForUuids),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, GetStorageSize),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, GetMultiSampleRemapTable),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, RemapMultiSampleReferences),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, ImportFile),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, ImportFolder),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, ImportFromBuffer),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, UpdateObjectInfo),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, ExportAll),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, ExportLibrary),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, ExportSoundList),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, ExportSoundListBundle),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, ExportToBuffer),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, RebuildDatabase),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, ReadRecord),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, ReadMultipleRecords),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, GetExampleRecord),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, UpdateMetadata),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, AddTag),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, RemoveTag),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, DeleteSound),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, DeleteAllSoundsForType),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, DuplicateSound),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, GetUniqueStringValues),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, GetIdsMatchingDataTypes),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, GetSampleCollectionUuid),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, GetCollectionNames),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, GetAllSampleCollectionInfo),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, GetInstruments),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, GetTotalPelorinDataSize),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, SetSampleCollectionPreload),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, UpdateProgramInPerformance),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, PerformSoundConversionTasks),
      ROW(VeskProtocolMessage::SoundLibraryService_Stub, GenerateReport),
     }}
  };
  // The vector lives until program exit, so the references handed to tests and to the name
  // generator never dangle.
  return tables;
}

// The parameter is an index into serviceTables(); it is not a count or an id.
class StubMethods : public ::testing::TestWithParam<size_t> {};

TEST_P(StubMethods, EveryMethodSendsItsNameAtItsIndex) {
  // GetParam() comes from Range(0, 8) below, so it is always below the table count of eight
  // checked by EightServicesAreCovered.
  const ServiceTable& table = serviceTables()[GetParam()];
  const google::protobuf::ServiceDescriptor* service = table.descriptor();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->name(), table.service);
  EXPECT_EQ(service->file()->name(), table.schemaFile);
  // This is an ASSERT because service->method(i) below must stay in range; a table row that is
  // missing or extra fails here before any call is made.
  ASSERT_EQ(service->method_count(), static_cast<int>(table.methods.size()));

  // The peer receives the raw frames and never answers unless told to, so every call in the loop
  // ends by its deadline.
  RawRouterPeer peer;
  rpcz::application app;
  // The unique_ptr owns the channel; it is declared last, so it is destroyed before app and peer.
  std::unique_ptr<rpcz::rpc_channel> channel(app.create_rpc_channel(peer.endpoint()));
  for (size_t i = 0; i < table.methods.size(); ++i) {
    const MethodRow& row = table.methods[i];
    SCOPED_TRACE(row.name);
    // Row i is compared with descriptor method i, so a table row that is misplaced, even if it
    // holds the right method, fails here as well as below.
    const google::protobuf::MethodDescriptor* method = service->method(static_cast<int>(i));
    EXPECT_EQ(method->name(), row.name);

    // Each method gets a fresh rpc: sending a finished rpc a second time is a fatal check, as
    // ReusingAFinishedRpcIsAFatalCheck shows.
    rpcz::rpc call;
    call.set_deadline_ms(0);  // ends at once; only the request matters here
    // The response pointer passed inside invoke is null, which is safe here only because no reply
    // ever arrives to be parsed into it.
    const Signature signature = row.call(channel.get(), &call);
    // Compares the compile-time types of the stub with the schema entry: for example, if a stub
    // took ServerQuitRequest where the schema names another type, these names would differ.
    EXPECT_EQ(signature.request, method->input_type()->full_name());
    EXPECT_EQ(signature.response, method->output_type()->full_name());

    RawRequest request;
    // Reading the request before wait() shows it went out on the wire, not only that the call
    // timed out.
    ASSERT_TRUE(peer.receive(&request));
    EXPECT_EQ(request.header().service(), table.service);
    EXPECT_EQ(request.header().method(), row.name);
    // A default-constructed message with no fields set serializes to zero bytes, so the payload
    // must be empty.
    EXPECT_EQ(request.payload(), "");  // an empty request
    call.wait();
    // The peer stays silent, so the zero deadline is the only way the call can end.
    EXPECT_EQ(call.get_status(), status::DEADLINE_EXCEEDED);
  }
}

// Names each instance after its service, so a failure reads as
// AllServices/StubMethods.EveryMethodSendsItsNameAtItsIndex/ObjectService rather than /4.
std::string serviceName(const ::testing::TestParamInfo<size_t>& row) { return serviceTables()[row.param].service; }

// Range is half-open: 0 to 7, one instance per table; adding a ninth table means raising the 8
// here.
INSTANTIATE_TEST_SUITE_P(AllServices, StubMethods, ::testing::Range<size_t>(0, 8), serviceName);

// A set is used so that a duplicated service name shrinks it and fails the comparison; together
// with the fixed range above, this pins the table to exactly these eight services.
TEST(StubMethods, EightServicesAreCovered) {
  std::set<std::string> names;
  for (const ServiceTable& table : serviceTables()) names.insert(table.service);
  EXPECT_EQ(names, (std::set<std::string>{"ClientService", "EventService", "FileSystemService", "ProductService",
                                          "ObjectService", "ParameterDescriptorService", "UndoService",
                                          "SoundLibraryService"}));
}

// Answers the first request with the given frames after the id.
void answerOnce(RawRouterPeer* peer, std::vector<std::string> tail) {
  // If nothing arrives, the helper returns quietly; the stub then fails on its own, so the test
  // shows that failure instead of a hang in this thread.
  RawRequest request;
  if (!peer->receive(&request)) return;
  // The reply starts with an empty frame and the request's id frame, followed by the header and
  // payload given in tail, and it is routed back to the requester by its identity.
  std::vector<std::string> frames = {"", request.idFrame()};
  frames.insert(frames.end(), tail.begin(), tail.end());
  peer->send(request.identity, frames);
}

// Members are destroyed in reverse order: first stub_, which owns its channel because of the true
// flag, then app_, and last peer_, which the channel was connected to.
class SynchronousStub : public ::testing::Test {
 protected:
  RawRouterPeer peer_;
  rpcz::application app_;
  VeskProtocolMessage::ClientService_Stub stub_{app_.create_rpc_channel(peer_.endpoint()), true};
};

TEST_F(SynchronousStub, ThrowsTheInstrumentsErrorCodeAndText) {
  // The answering thread must be started before the blocking call; its tail is an
  // APPLICATION_ERROR header carrying code -5 and a text, with an empty payload.
  std::thread instrument(answerOnce, &peer_,
                         std::vector<std::string>{vesk_test::responseHeader(rpcz::rpc_response_header::APPLICATION_ERROR,
                                                                            -5, "Method Quit() not implemented."),
                                                  ""});
  VeskProtocolMessage::ServerQuitResponse response;
  try {
    stub_.Quit(VeskProtocolMessage::ServerQuitRequest(), &response, 5000);
    // ADD_FAILURE, not FAIL: FAIL would return before join, and a joinable std::thread being
    // destroyed calls std::terminate.
    ADD_FAILURE() << "no exception";
  } catch (const rpcz::rpc_error& e) {
    EXPECT_EQ(e.get_status(), status::APPLICATION_ERROR);
    EXPECT_EQ(e.get_application_error_code(), -5);
    EXPECT_EQ(e.get_error_message(), "Method Quit() not implemented.");
    // what() joins the status, the code in parentheses and the message after a colon.
    EXPECT_STREQ(e.what(), "status: APPLICATION_ERROR(-5): Method Quit() not implemented.");
  }
  // Joined before the fixture is torn down, so the thread is no longer using peer_ when it goes
  // away.
  instrument.join();
}

TEST_F(SynchronousStub, ThrowsForAPayloadThatDoesNotParse) {
  // An OK header with a payload that must not parse as CheckpointResponse; the failure is expected
  // on the stub side even though the peer reported success.
  std::thread instrument(answerOnce, &peer_, std::vector<std::string>{vesk_test::okHeader(), "\xFF\xFF"});
  VeskProtocolMessage::CheckpointResponse response;
  try {
    stub_.Checkpoint(VeskProtocolMessage::CheckpointRequest(), &response, 5000);
    ADD_FAILURE() << "no exception";
  } catch (const rpcz::rpc_error& e) {
    EXPECT_EQ(e.get_application_error_code(), -4);
    // With no message text, what() stops after the code and has no trailing colon.
    EXPECT_STREQ(e.what(), "status: APPLICATION_ERROR(-4)");
  }
  instrument.join();
}

TEST_F(SynchronousStub, AResultOtherThanOkIsNoException) {
  VeskProtocolMessage::ServerQuitResponse reply;
  // RESULT_GENERIC_FAILURE here is a field inside an OK reply, not a transport status.
  reply.set_result(VeskProtocolMessage::RESULT_GENERIC_FAILURE);
  std::thread instrument(answerOnce, &peer_, std::vector<std::string>{vesk_test::okHeader(), reply.SerializeAsString()});
  VeskProtocolMessage::ServerQuitResponse response;
  // Only the header status decides whether the stub throws; a failure result inside the payload is
  // handed back as data for the caller to check.
  EXPECT_NO_THROW(stub_.Quit(VeskProtocolMessage::ServerQuitRequest(), &response, 5000));
  EXPECT_EQ(response.result(), VeskProtocolMessage::RESULT_GENERIC_FAILURE);
  instrument.join();
}

TEST_F(SynchronousStub, AnExplicitServiceNameGoesIntoTheHeader) {
  // Shares stub_'s channel without owning it (false), so only stub_ deletes it and the channel is
  // deleted once.
  VeskProtocolMessage::ClientService_Stub renamed(stub_.channel(), "OtherName", false);
  EXPECT_EQ(renamed.service_name(), "OtherName");
  EXPECT_EQ(stub_.service_name(), "ClientService");
  rpcz::rpc call;
  call.set_deadline_ms(0);
  // The asynchronous form with a null response and a null closure; the zero deadline ends the call
  // without any reply.
  renamed.Ping(VeskProtocolMessage::ClientPingRequest(), nullptr, &call, nullptr);
  RawRequest request;
  ASSERT_TRUE(peer_.receive(&request));
  EXPECT_EQ(request.header().service(), "OtherName");
  EXPECT_EQ(request.header().method(), "Ping");
  // Waits for the deadline so the call is finished before call goes out of scope.
  call.wait();
}

TEST_F(SynchronousStub, ReusingAFinishedRpcIsAFatalCheck) {
  rpcz::rpc call;
  call.set_deadline_ms(0);
  stub_.Ping(VeskProtocolMessage::ClientPingRequest(), nullptr, &call, nullptr);
  call.wait();
  try {
    // The second send of an rpc whose status is no longer INACTIVE hits a CHECK, which here
    // arrives as a protobuf FatalException that the test can catch.
    stub_.Ping(VeskProtocolMessage::ClientPingRequest(), nullptr, &call, nullptr);
    ADD_FAILURE() << "a used rpc was sent again";
  } catch (const google::protobuf::FatalException& e) {
    EXPECT_EQ(e.message(), "CHECK failed: (rpc_->get_status()) == (status::INACTIVE): ");
  }
  RawRequest request;
  EXPECT_TRUE(peer_.receive(&request));
  // The first request must arrive and nothing after it within 100 ms: the failed check stopped the
  // second send before anything went on the wire.
  EXPECT_FALSE(peer_.receive(&request, std::chrono::milliseconds(100))) << "the second call went out";
}

// A channel that only counts its own destruction.
class CountingChannel : public rpcz::rpc_channel {
 public:
  // The pointed-to counter must outlive the channel, since the destructor writes through it.
  explicit CountingChannel(int* destroyed) : destroyed_(destroyed) {}
  ~CountingChannel() override { ++*destroyed_; }
  // Both call paths do nothing; only construction and destruction matter to the ownership test.
  void call_method(const std::string&, const google::protobuf::MethodDescriptor*, const google::protobuf::Message&,
                   google::protobuf::Message*, rpcz::rpc*, rpcz::closure*) override {}
  void call_method_bytes(const std::string&, const std::string&, const std::string&, std::string*, rpcz::rpc*,
                         rpcz::closure*) override {}

 private:
  int* destroyed_;
};

TEST(StubOwnership, OnlyAnOwningStubDeletesItsChannel) {
  int destroyed = 0;
  CountingChannel kept(&destroyed);
  { VeskProtocolMessage::UndoService_Stub stub(&kept, false); }
  EXPECT_EQ(destroyed, 0);
  { VeskProtocolMessage::UndoService_Stub stub(new CountingChannel(&destroyed), true); }
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
