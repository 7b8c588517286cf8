/*
 * Forwards a channel's calls to its connection manager by connection index, after checking through
 * a weak pointer that the manager still lives.
 */
#include "library/rpcz/connection_handle.h"

#include <cerrno>

namespace rpcz {

connection_handle::connection_handle() : manager_(nullptr), connection_index_(0) {}

connection_handle::connection_handle(connection_manager* manager, uint64_t connection_index,
                                     std::weak_ptr<int> manager_alive)
    : manager_(manager), connection_index_(connection_index), manager_alive_(std::move(manager_alive)) {}

void connection_handle::send_request(std::vector<zmq::message_t>& frames, int64_t deadline_ms,
                                     std::unique_ptr<connection_manager::completion> done) const {
  // A default-built handle, or one whose manager was destroyed, sets errno to ETERM before
  // throwing, so the zmq::error_t reports ETERM.
  if (manager_ == nullptr || manager_alive_.expired()) {
    errno = ETERM;
    throw zmq::error_t();
  }
  manager_->send_request(connection_index_, frames, deadline_ms, std::move(done));
}

void connection_handle::close() const {
  if (manager_ == nullptr || manager_alive_.expired()) return;
  manager_->close_connection(connection_index_);
}

}  // namespace rpcz
