// A transport (its own ZeroMQ context, three workers) with a client-service
// stub connected over loopback TCP to a raw ROUTER peer that the test drives.
#pragma once

#include "RawRouterPeer.h"

#include "API/Message/ClientMessages.rpcz.h"
#include "library/rpcz/application.h"
#include "library/rpcz/rpc_channel.h"

#include <gtest/gtest.h>

#include <memory>

namespace vesk_test {

class TransportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.reset(new rpcz::application());
    stub_.reset(new VeskProtocolMessage::ClientService_Stub(app_->create_rpc_channel(peer_.endpoint()), true));
  }

  void TearDown() override {
    stub_.reset();
    app_.reset();
  }

  // The next message at the peer; fails the test when none comes.
  RawRequest nextRequest() {
    RawRequest request;
    EXPECT_TRUE(peer_.receive(&request)) << "no request reached the peer";
    return request;
  }

  RawRouterPeer peer_;
  std::unique_ptr<rpcz::application> app_;
  std::unique_ptr<VeskProtocolMessage::ClientService_Stub> stub_;
};

}  // namespace vesk_test
