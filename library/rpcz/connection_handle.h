#pragma once

#include "library/rpcz/connection_manager.h"

#include <zmq.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace rpcz {

// One connection of a connection manager, as a channel holds it.
class connection_handle {
 public:
  connection_handle();
  connection_handle(connection_manager* manager, uint64_t connection_index, std::weak_ptr<int> manager_alive);

  // Hands [header][request] to the broker through this thread's own link and
  // returns at once. Throws zmq::error_t on a ZeroMQ failure, or with ETERM
  // when the manager is gone.
  void send_request(std::vector<zmq::message_t>& frames, int64_t deadline_ms,
                    std::unique_ptr<connection_manager::completion> done) const;

  // Closes the connection; its pending calls fail. Nothing when the manager
  // is gone.
  void close() const;

  connection_manager* manager() const { return manager_; }
  uint64_t connection_index() const { return connection_index_; }

 private:
  connection_manager* manager_;
  uint64_t connection_index_;
  std::weak_ptr<int> manager_alive_;
};

}  // namespace rpcz
