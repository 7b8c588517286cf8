/*
 * Tests that ZmqContext hands out one shared ZeroMQ context, even when several threads ask for it
 * at the same moment. The context must have one I/O thread and a limit of 1023 sockets.
 * DeletedAtShutdown::deleteAll tears it down, and the next getInstance must build a working
 * replacement.
 */
#include "client/ZmqContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using Lumerant::API::ZmqContext;
using Lumerant::DeletedAtShutdown;

class ZmqContextTest : public ::testing::Test
{
protected:
    // Deleting everything after each test means every test starts with no context, so the
    // concurrency test races on a real first creation.
    void TearDown() override { DeletedAtShutdown::deleteAll(); }
};

void expectWorkingContext (zmq::context_t& context)
{
    zmq::socket_t server (context, zmq::socket_type::pair);
    zmq::socket_t client (context, zmq::socket_type::pair);
    // Linger 0 drops unsent messages on close, so ending the context later does not wait on these
    // sockets.
    server.set (zmq::sockopt::linger, 0);
    client.set (zmq::sockopt::linger, 0);
    server.bind ("inproc://zmq-context-test");
    client.connect ("inproc://zmq-context-test");

    ASSERT_TRUE (client.send (zmq::str_buffer ("ping"), zmq::send_flags::none));
    zmq::message_t received;
    ASSERT_TRUE (server.recv (received, zmq::recv_flags::none));
    EXPECT_EQ (received.to_string(), "ping");
}

TEST_F (ZmqContextTest, ConcurrentFirstUseCreatesOneContext)
{
    constexpr int threadCount = 8;
    std::atomic<int> waiting { threadCount };
    std::vector<zmq::context_t*> seen (threadCount, nullptr);

    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([&, t] {
            // Each thread counts itself in and spins until all have arrived, so the getInstance
            // calls start as close together as possible.
            --waiting;
            while (waiting > 0)
                std::this_thread::yield();  // release everyone at once
            seen[static_cast<size_t> (t)] = &ZmqContext::getInstance();
        });
    for (auto& thread : threads)
        thread.join();

    for (auto* context : seen)
        EXPECT_EQ (context, seen.front());
    EXPECT_EQ (&ZmqContext::getInstance(), seen.front());
}

TEST_F (ZmqContextTest, OneIoThreadAndAtMost1023Sockets)
{
    auto& context = ZmqContext::getInstance();
    EXPECT_EQ (context.get (zmq::ctxopt::io_threads), 1);
    EXPECT_EQ (context.get (zmq::ctxopt::max_sockets), 1023);
    expectWorkingContext (context);
}

TEST_F (ZmqContextTest, DeleteAllTerminatesItAndALaterUseMakesAFreshOne)
{
    ZmqContext::getInstance();
    // Creating the context registers it with DeletedAtShutdown, so the registry exists after this
    // call.
    EXPECT_TRUE (DeletedAtShutdown::registryExists());

    DeletedAtShutdown::deleteAll();
    EXPECT_FALSE (DeletedAtShutdown::registryExists()) << "the context was on the shutdown list";

    auto& fresh = ZmqContext::getInstance();
    EXPECT_EQ (fresh.get (zmq::ctxopt::io_threads), 1);
    expectWorkingContext (fresh);
}

} // namespace
