// A raw ROUTER peer on its own thread that answers every request by itself:
// ClientService.Add with the request's client_name echoed in
// rejection_reason, every other call with an empty OK reply. Replies may be
// held back in batches and sent in shuffled order.
#pragma once

#include "RawRouterPeer.h"

#include "API/Message/ClientMessages.pb.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vesk_test {

class EchoPeer {
 public:
  // batch > 1: hold up to that many requests (or until the queue runs dry)
  // and answer them in shuffled order.
  explicit EchoPeer(size_t batch = 1) : batch_(batch), thread_([this] { serve(); }) {}

  ~EchoPeer() {
    stop_ = true;
    thread_.join();
  }

  EchoPeer(const EchoPeer&) = delete;
  EchoPeer& operator=(const EchoPeer&) = delete;

  const std::string& endpoint() const { return peer_.endpoint(); }
  int requestsSeen() const { return requests_; }

  // Distinct connections seen so far (read after the calls have finished).
  size_t identitiesSeen() const { return identityCount_; }

 private:
  void serve() {
    std::mt19937 random(42);
    std::vector<RawRequest> held;
    std::set<std::string> identities;
    while (!stop_) {
      RawRequest request;
      const bool got = peer_.receive(&request, std::chrono::milliseconds(held.empty() ? 20 : 2));
      if (got) {
        ++requests_;
        identities.insert(request.identity);
        identityCount_ = identities.size();
        held.push_back(request);
        if (held.size() < batch_) continue;
      }
      std::shuffle(held.begin(), held.end(), random);
      for (const RawRequest& r : held) answer(r);
      held.clear();
    }
  }

  void answer(const RawRequest& request) {
    if (request.frames.size() < 4) return;
    std::string payload;
    if (request.header().method() == "Add") {
      VeskProtocolMessage::ClientAddRequest add;
      add.ParseFromString(request.payload());
      VeskProtocolMessage::ClientAddResponse response;
      response.set_client_id(1);
      response.set_rejection_reason(add.client_name());
      payload = response.SerializeAsString();
    }
    peer_.replyOk(request, payload);
  }

  RawRouterPeer peer_;
  const size_t batch_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<size_t> identityCount_{0};
  std::thread thread_;
};

}  // namespace vesk_test
