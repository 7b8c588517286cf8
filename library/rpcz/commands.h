#pragma once

// One-byte command codes of the in-process messages between calling threads,
// the broker and the workers. None of these messages leaves the process.

namespace rpcz {

// Calling thread -> broker: [empty][code]...
constexpr char kForwardRequest = 1;   // [connection index][completion][header][request]
constexpr char kOpenConnection = 2;   // [endpoint]; answer [empty][index] or [empty][empty][errno]
constexpr char kCloseConnection = 5;  // [connection index]; pending calls on it fail
constexpr char kShutdown = 15;
constexpr char kRunOnWorker = 17;  // [closure]

// Worker -> broker: [empty][code]
constexpr char kReady = 33;
constexpr char kWorkerExited = 34;
constexpr char kWorkerIdle = 35;

// Broker -> worker: [worker identity][empty][code]...
constexpr char kWorkerRunClosure = 17;       // [closure]
constexpr char kWorkerDeliverResponse = 19;  // [completion][outcome][reply frames after the id]
constexpr char kWorkerStop = 31;

}  // namespace rpcz
