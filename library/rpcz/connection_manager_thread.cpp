/*
 * Implements the broker: one thread owning the frontend ROUTER socket, one DEALER socket per
 * opened connection, the pending calls and their deadline timers, all driven by one reactor loop.
 * Messages from calling threads and workers arrive on the frontend and are dispatched by their
 * one-byte code; replies arrive on connection sockets and are matched to pending calls by event
 * id. Each finished call, by reply, deadline or failure, is removed from pending_ before its
 * completion goes to a worker through deliver. Shutdown sets shutting_down_, stops the workers,
 * and quits the loop once the last worker has exited.
 */
#include "library/rpcz/connection_manager_thread.h"

#include "library/rpcz/closure.h"
#include "library/rpcz/commands.h"
#include "library/rpcz/frame_utils.h"
#include "library/rpcz/message_iterator.h"

#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace rpcz {

namespace {

// Reads the one-byte command frame; a missing frame or one of another size aborts through the
// checks.
char command_of(message_iterator& iter) {
  GOOGLE_CHECK(iter.has_more());
  zmq::message_t& frame = iter.next();
  GOOGLE_CHECK_EQ(frame.size(), 1u);
  return *static_cast<const char*>(frame.data());
}

uint64_t uint64_of(message_iterator& iter) {
  GOOGLE_CHECK(iter.has_more());
  uint64_t value = 0;
  GOOGLE_CHECK(message_to_uint64(iter.next(), &value));
  return value;
}

// Due time of a deadline counted from the start: -1 means none (not called),
// any other negative value or 0 is already due.
uint64_t due_time(uint64_t start_ms, int64_t deadline_ms) {
  if (deadline_ms <= 0) return 0;
  const uint64_t deadline = static_cast<uint64_t>(deadline_ms);
  // Clamps instead of wrapping, so a huge deadline becomes the latest possible time; start 100
  // with deadline 50 gives 150.
  if (start_ms > std::numeric_limits<uint64_t>::max() - deadline) return std::numeric_limits<uint64_t>::max();
  return start_ms + deadline;
}

std::unique_ptr<zmq::socket_t> make_connection_socket(zmq::context_t& context) {
  std::unique_ptr<zmq::socket_t> socket(new zmq::socket_t(context, zmq::socket_type::dealer));
  socket->set(zmq::sockopt::linger, 0);
  // Lets the connection sockets connect to IPv6 endpoints as well as IPv4.
  socket->set(zmq::sockopt::ipv6, 1);
  // Requests queue while the instrument is unreachable and end by their
  // deadlines; the broker must never block on a send.
  socket->set(zmq::sockopt::sndhwm, 0);
  return socket;
}

}  // namespace

// frontend_ is the raw pointer used throughout, because run() later moves ownership of the socket
// into the reactor.
connection_manager_thread::connection_manager_thread(zmq::context_t* context, int workers,
                                                     std::unique_ptr<zmq::socket_t> frontend,
                                                     const void* sync_token)
    : context_(context),
      worker_count_(workers),
      sync_token_(sync_token),
      frontend_owned_(std::move(frontend)),
      frontend_(frontend_owned_.get()),
      next_connection_index_(0),
      round_robin_(0),
      shutting_down_(false) {}

connection_manager_thread::~connection_manager_thread() {
  // Abandoned calls: their completions are destroyed without running.
  pending_.clear();
}

void connection_manager_thread::run() {
  // The frontend joins the reactor only here, after wait_for_workers has read from it directly.
  reactor_.add_socket(std::move(frontend_owned_),
                      std::unique_ptr<closure>(
                          new_permanent_callback(this, &connection_manager_thread::handle_frontend_socket)));
  reactor_.loop();
  // Runs after the loop quits, while the frontend is still open, to reclaim completions still in
  // its queue.
  discard_unread_requests();
  // Any reply that arrives from here on is moot.
  pending_.clear();
}

// Reads exactly one kReady per worker; the identity frame becomes the worker's address, and each
// worker starts idle with no outstanding commands.
void connection_manager_thread::wait_for_workers() {
  for (int i = 0; i < worker_count_; ++i) {
    message_iterator iter(*frontend_);
    const std::string worker = message_to_string(iter.next());
    GOOGLE_CHECK(iter.has_more());
    GOOGLE_CHECK_EQ(0u, iter.next().size());
    const char command = command_of(iter);
    GOOGLE_CHECK_EQ(kReady, command) << "Got unexpected command " << command;
    workers_.push_back(worker);
    idle_workers_.push_back(worker);
    outstanding_commands_[worker] = 0;
  }
}

void connection_manager_thread::handle_frontend_socket() {
  message_iterator iter(*frontend_);
  // The ROUTER prepends the sender's identity, either a calling thread's link or a worker.
  const std::string sender = message_to_string(iter.next());
  GOOGLE_CHECK(iter.has_more());
  GOOGLE_CHECK_EQ(0u, iter.next().size());
  const char command = command_of(iter);
  switch (command) {
    case kForwardRequest:
      forward_request(iter);
      break;
    case kOpenConnection:
      open_connection(sender, iter);
      break;
    case kCloseConnection:
      close_connection(uint64_of(iter));
      break;
    case kShutdown:
      shut_down_workers();
      break;
    case kRunOnWorker: {
      closure* callback = message_to_pointer<closure>(iter.next());
      // During shutdown the closure is dropped without running.
      if (shutting_down_ || callback == nullptr) break;
      // The send counts as an outstanding command for that worker until it reports idle.
      const std::string& worker = choose_worker();
      send_string(*frontend_, worker, ZMQ_SNDMORE);
      send_empty_message(*frontend_, ZMQ_SNDMORE);
      send_char(*frontend_, kWorkerRunClosure, ZMQ_SNDMORE);
      send_pointer(*frontend_, callback);
      break;
    }
    case kReady:
      // kReady is expected only during wait_for_workers.
      GOOGLE_CHECK(false);
      break;
    case kWorkerExited:
      worker_exited(sender);
      break;
    case kWorkerIdle:
      worker_idle(sender);
      break;
    default:
      GOOGLE_LOG(ERROR) << "rpcz: unknown in-process command " << static_cast<int>(command);
      break;
  }
}

void connection_manager_thread::forward_request(message_iterator& iter) {
  const uint64_t connection_index = uint64_of(iter);
  GOOGLE_CHECK(iter.has_more());
  // Taking ownership before any check means the completion is destroyed on each early return,
  // including during shutdown.
  std::unique_ptr<connection_manager::completion> done(
      message_to_pointer<connection_manager::completion>(iter.next()));
  GOOGLE_CHECK(done != nullptr);
  GOOGLE_CHECK(iter.has_more());
  if (shutting_down_) return;  // abandoned like every call still pending

  auto connection = connections_.find(connection_index);
  // An index that was never opened or is already closed still gets its completion run, with
  // TRANSPORT_FAILED.
  if (connection == connections_.end()) {
    fail(std::move(done), "connection closed");
    return;
  }

  const uint64_t event_id = next_event_id();
  // The entry, timer included, is made before sending so the failure handling below can find and
  // undo it.
  pending_request& pending = pending_[event_id];
  pending.connection_index = connection_index;
  pending.has_timer = false;
  // Only -1 skips the timer; 0 or a negative deadline gives a due time of 0.
  if (done->deadline_ms_ != -1) {
    pending.timer = reactor_.run_closure_at(due_time(done->start_ms_, done->deadline_ms_),
                                            new_callback(this, &connection_manager_thread::handle_deadline, event_id));
    pending.has_timer = true;
  }
  pending.done = std::move(done);

  std::string failure;
  try {
    zmq::socket_ref socket = *connection->second;
    // ZMQ_DONTWAIT keeps the broker from blocking; a false return on the first frame is reported
    // as a full send queue.
    if (!send_empty_message(socket, ZMQ_SNDMORE | ZMQ_DONTWAIT)) {
      failure = "send queue full";
    } else {
      send_uint64(socket, event_id, ZMQ_SNDMORE | ZMQ_DONTWAIT);
      // The instrument receives [empty][event id][caller's frames] and must echo [empty][event id]
      // for its reply to be matched.
      forward_messages(iter, socket, ZMQ_DONTWAIT);
    }
  } catch (const zmq::error_t& e) {
    failure = std::string("ZeroMQ error: ") + e.what();
  }
  if (!failure.empty()) {
    auto entry = pending_.find(event_id);
    if (entry->second.has_timer) reactor_.cancel_timer(entry->second.timer);
    std::unique_ptr<connection_manager::completion> failed = std::move(entry->second.done);
    pending_.erase(entry);
    fail(std::move(failed), failure);
  }
}

void connection_manager_thread::open_connection(const std::string& sender, message_iterator& iter) {
  GOOGLE_CHECK(iter.has_more());
  zmq::message_t& endpoint_frame = iter.next();
  // Pairs with annotate_send in connection_manager::connect so ThreadSanitizer sees the endpoint
  // frame handed over.
  annotate_receive(sync_token_);
  const std::string endpoint = message_to_string(endpoint_frame);
  uint64_t connection_index = 0;
  int error = 0;
  try {
    std::unique_ptr<zmq::socket_t> socket = make_connection_socket(*context_);
    socket->connect(endpoint);
    // The index is taken only after connect succeeds, so a failed open uses no index, and indexes
    // only ever increase.
    connection_index = next_connection_index_++;
    zmq::socket_t* raw = reactor_.add_socket(
        std::move(socket), std::unique_ptr<closure>(new_permanent_callback(
                               this, &connection_manager_thread::handle_connection_socket, connection_index)));
    connections_[connection_index] = raw;
  } catch (const zmq::error_t& e) {
    error = e.num();
  }
  // The answer goes back to the asking link as [identity][empty][index] on success or
  // [identity][empty][empty][errno] on failure, the shapes connect parses.
  send_string(*frontend_, sender, ZMQ_SNDMORE);
  send_empty_message(*frontend_, ZMQ_SNDMORE);
  if (error == 0) {
    send_uint64(*frontend_, connection_index);
  } else {
    send_empty_message(*frontend_, ZMQ_SNDMORE);
    send_uint64(*frontend_, static_cast<uint64_t>(error));
  }
}

void connection_manager_thread::close_connection(uint64_t connection_index) {
  auto connection = connections_.find(connection_index);
  if (connection == connections_.end()) return;
  // Once the socket leaves the reactor, no more replies are dispatched for this index.
  reactor_.remove_socket(connection->second);
  connections_.erase(connection);
  // During shutdown the calls on this connection stay pending and are abandoned with the rest.
  if (shutting_down_) return;
  // No reply can come any more: end the calls now rather than by deadline
  // (or never, for calls without one).
  std::vector<std::unique_ptr<connection_manager::completion>> orphans;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.connection_index == connection_index) {
      if (it->second.has_timer) reactor_.cancel_timer(it->second.timer);
      orphans.push_back(std::move(it->second.done));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& done : orphans) fail(std::move(done), "connection closed");
}

void connection_manager_thread::handle_connection_socket(uint64_t connection_index) {
  auto connection = connections_.find(connection_index);
  GOOGLE_CHECK(connection != connections_.end());
  message_iterator iter(*connection->second);
  // Anything that does not match a pending call is dropped; the iterator
  // discards the rest of the message.
  zmq::message_t& delimiter = iter.next();
  if (delimiter.size() != 0 || !iter.has_more()) return;
  uint64_t event_id = 0;
  if (!message_to_uint64(iter.next(), &event_id)) return;
  auto entry = pending_.find(event_id);
  // The connection check keeps a reply on one connection from completing a call sent on another.
  if (entry == pending_.end() || entry->second.connection_index != connection_index) return;
  // During shutdown replies are ignored and the entry stays to be abandoned.
  if (shutting_down_) return;
  if (entry->second.has_timer) reactor_.cancel_timer(entry->second.timer);
  std::unique_ptr<connection_manager::completion> done = std::move(entry->second.done);
  pending_.erase(entry);
  // The iterator stands after the event id, so only the reply's remaining frames reach the
  // completion.
  deliver(std::move(done), connection_manager::REPLY_RECEIVED, &iter);
}

void connection_manager_thread::handle_deadline(uint64_t event_id) {
  auto entry = pending_.find(event_id);
  if (entry == pending_.end() || shutting_down_) return;
  // The timer that runs this has already left the reactor.
  std::unique_ptr<connection_manager::completion> done = std::move(entry->second.done);
  pending_.erase(entry);
  deliver(std::move(done), connection_manager::DEADLINE_PASSED, nullptr);
}

void connection_manager_thread::shut_down_workers() {
  // From now on new requests and closures are dropped and replies and deadlines are ignored.
  shutting_down_ = true;
  for (const std::string& worker : workers_) {
    // Each stop counts as an outstanding command because the worker answers it with an idle report
    // before its exit report.
    ++outstanding_commands_[worker];
    send_string(*frontend_, worker, ZMQ_SNDMORE);
    send_empty_message(*frontend_, ZMQ_SNDMORE);
    send_char(*frontend_, kWorkerStop);
  }
}

void connection_manager_thread::worker_exited(const std::string& worker) {
  workers_.erase(std::remove(workers_.begin(), workers_.end(), worker), workers_.end());
  idle_workers_.erase(std::remove(idle_workers_.begin(), idle_workers_.end(), worker), idle_workers_.end());
  outstanding_commands_.erase(worker);
  // Restarted because positions in workers_ have shifted.
  round_robin_ = 0;
  if (workers_.empty()) reactor_.set_should_quit();
}

void connection_manager_thread::worker_idle(const std::string& worker) {
  auto count = outstanding_commands_.find(worker);
  // Idle reports from unknown or exited workers are ignored, and the count never goes below zero.
  if (count == outstanding_commands_.end()) return;
  if (count->second > 0) --count->second;
  // Only a worker with nothing queued is idle; it goes on the stack once.
  if (count->second == 0) idle_workers_.push_back(worker);
}

// Prefers the most recently idle worker; with none idle it rotates through all workers, queueing
// on a busy one. With A, B, C all busy and round_robin_ 2, C is chosen and round_robin_ becomes 0.
const std::string& connection_manager_thread::choose_worker() {
  GOOGLE_CHECK(!workers_.empty());
  std::string chosen;
  if (!idle_workers_.empty()) {
    chosen = idle_workers_.back();
    idle_workers_.pop_back();
  } else {
    if (round_robin_ >= workers_.size()) round_robin_ = 0;
    chosen = workers_[round_robin_];
    round_robin_ = (round_robin_ + 1) % workers_.size();
  }
  ++outstanding_commands_[chosen];
  // A reference into workers_, which stays put until a worker exits.
  return *std::find(workers_.begin(), workers_.end(), chosen);
}

void connection_manager_thread::deliver(std::unique_ptr<connection_manager::completion> done,
                                        connection_manager::status outcome, message_iterator* reply) {
  const std::string& worker = choose_worker();
  zmq::socket_ref socket = *frontend_;
  send_string(socket, worker, ZMQ_SNDMORE);
  send_empty_message(socket, ZMQ_SNDMORE);
  send_char(socket, kWorkerDeliverResponse, ZMQ_SNDMORE);
  send_pointer(socket, done.get(), ZMQ_SNDMORE);
  // The outcome frame ends the message unless reply frames remain, giving the worker
  // [completion][outcome][reply frames].
  const bool more = reply != nullptr && reply->has_more();
  send_uint64(socket, static_cast<uint64_t>(outcome), more ? ZMQ_SNDMORE : 0);
  if (more) forward_messages(*reply, socket);
  done.release();  // the worker owns it now
}

void connection_manager_thread::fail(std::unique_ptr<connection_manager::completion> done,
                                     const std::string& reason) {
  // Stored on the completion before handoff, since the worker's completion reads it through
  // failure_text().
  done->failure_text_ = reason;
  deliver(std::move(done), connection_manager::TRANSPORT_FAILED, nullptr);
}

uint64_t connection_manager_thread::next_event_id() {
  uint64_t event_id = event_ids_.get_next();
  // Never reuse an id that is still pending.
  while (pending_.count(event_id) != 0) event_id = event_ids_.get_next();
  return event_id;
}

void connection_manager_thread::discard_unread_requests() {
  // Requests sent after the shutdown began would otherwise leak their
  // completions with the frontend's queue.
  try {
    // Reads only while ZMQ_POLLIN is set, so it never blocks; messages of the wrong shape are
    // skipped.
    while (frontend_->get(zmq::sockopt::events) & ZMQ_POLLIN) {
      message_iterator iter(*frontend_);
      iter.next();  // sender
      if (!iter.has_more() || iter.next().size() != 0 || !iter.has_more()) continue;
      zmq::message_t& code = iter.next();
      if (code.size() != 1 || *static_cast<const char*>(code.data()) != kForwardRequest) continue;
      if (!iter.has_more()) continue;
      iter.next();  // connection index
      if (!iter.has_more()) continue;
      // Only forwarded requests carry an owned completion; closures queued with kRunOnWorker are
      // not deleted here.
      delete message_to_pointer<connection_manager::completion>(iter.next());
    }
  } catch (const std::exception& e) {
    GOOGLE_LOG(ERROR) << "rpcz: while discarding requests at shutdown: " << e.what();
  }
}

}  // namespace rpcz
