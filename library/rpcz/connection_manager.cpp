/*
 * Runs the calling-thread side of the transport. The constructor binds a ROUTER frontend at an
 * in-process endpoint unique to each manager, starts the workers and then the broker, and waits
 * until the broker has read every worker's kReady. Each calling thread lazily gets its own DEALER
 * link, held strongly in a thread-local list keyed by manager generation and weakly by the
 * manager, so either the thread's exit or the manager's destructor can close it. Requests,
 * connection opens and closes, and closures travel over that link as messages with one-byte codes,
 * with completions passed as raw owning pointers.
 */
#include "library/rpcz/connection_manager.h"

#include "library/rpcz/clock.h"
#include "library/rpcz/closure.h"
#include "library/rpcz/commands.h"
#include "library/rpcz/connection_handle.h"
#include "library/rpcz/connection_manager_thread.h"
#include "library/rpcz/frame_utils.h"
#include "library/rpcz/message_iterator.h"

#include <google/protobuf/stubs/logging.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#ifdef RPCZ_TSAN
// libzmq is not instrumented: its queues hand data between threads in ways
// ThreadSanitizer cannot see. Its own accesses are ignored; the transport
// marks its handovers explicitly (frame_utils.h).
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libzmq.so\n"; }
#endif

namespace rpcz {

// One calling thread's socket to the broker. The thread uses it; the manager
// closes it at shutdown if the thread still lives, hence the mutex.
struct connection_manager::frontend_link {
  // Guards socket against the owning thread using it while the destructor or the thread-exit
  // cleanup resets it; a null socket means the link is closed.
  std::mutex mutex;
  std::unique_ptr<zmq::socket_t> socket;
};

namespace {

// Shared by all managers and incremented once per construction from 1, so no two managers in the
// process get the same generation.
std::atomic<uint64_t> next_generation(1);

// The links of one thread, closed when the thread ends. Keyed by the
// manager's generation, which is never reused (an address could be).
struct thread_links {
  // Pairs of manager generation and link; these shared_ptrs are the only strong references, the
  // manager keeps only weak_ptrs.
  std::vector<std::pair<uint64_t, std::shared_ptr<connection_manager::frontend_link>>> links;

  // Runs at thread exit and resets each socket under its mutex, so a manager closing links at the
  // same moment finds either a live socket or none.
  ~thread_links() {
    for (auto& link : links) {
      std::lock_guard<std::mutex> lock(link.second->mutex);
      link.second->socket.reset();
    }
  }
};

thread_local thread_links this_thread_links;

void set_thread_name(const char* name) { pthread_setname_np(pthread_self(), name); }

void throw_zmq_error(int error) {
  errno = error;
  throw zmq::error_t();
}

// Linger 0 makes closing the socket drop unsent messages instead of holding up context
// termination.
std::unique_ptr<zmq::socket_t> make_in_process_socket(zmq::context_t& context, zmq::socket_type type) {
  std::unique_ptr<zmq::socket_t> socket(new zmq::socket_t(context, type));
  socket->set(zmq::sockopt::linger, 0);
  // An in-process queue must never drop or block: a dropped message would
  // lose a completion.
  socket->set(zmq::sockopt::sndhwm, 0);
  socket->set(zmq::sockopt::rcvhwm, 0);
  return socket;
}

// Logs an exception from the closure instead of letting it end the worker; the worker only runs
// the closure and never deletes it.
void run_worker_command(const char* what, closure* callback) {
  try {
    callback->run();
  } catch (const std::exception& e) {
    GOOGLE_LOG(ERROR) << "rpcz: " << what << " threw: " << e.what();
  } catch (...) {
    GOOGLE_LOG(ERROR) << "rpcz: " << what << " threw an unknown exception";
  }
}

// A worker: runs completions and closures that the broker hands it, one at a
// time, and reports idle after each.
void worker_main(zmq::context_t* context, std::string frontend_endpoint, std::function<void()> start_hook) {
  set_thread_name("rpcz worker");
  // The hook runs before the worker connects and sends kReady, so the manager's constructor
  // returns only after every worker's hook has finished.
  if (start_hook) {
    try {
      start_hook();
    } catch (const std::exception& e) {
      GOOGLE_LOG(ERROR) << "rpcz: worker start hook threw: " << e.what();
    }
  }
  std::unique_ptr<zmq::socket_t> socket = make_in_process_socket(*context, zmq::socket_type::dealer);
  socket->connect(frontend_endpoint);
  // The empty frame builds the envelope the broker expects after ROUTER adds the identity:
  // [identity][empty][code].
  send_empty_message(*socket, ZMQ_SNDMORE);
  send_char(*socket, kReady);
  bool stop = false;
  while (!stop) {
    try {
      message_iterator iter(*socket);
      // After the ROUTER strips this worker's identity, every broker message starts with an empty
      // delimiter.
      GOOGLE_CHECK_EQ(0u, iter.next().size());
      GOOGLE_CHECK(iter.has_more());
      zmq::message_t& code = iter.next();
      // A code frame of any other size reads as 0, which the default case ignores.
      const char command = code.size() == 1 ? *static_cast<const char*>(code.data()) : 0;
      switch (command) {
        case kWorkerRunClosure: {
          GOOGLE_CHECK(iter.has_more());
          closure* callback = message_to_pointer<closure>(iter.next());
          if (callback != nullptr) run_worker_command("closure", callback);
          break;
        }
        case kWorkerDeliverResponse: {
          GOOGLE_CHECK(iter.has_more());
          // The unique_ptr takes over the owning pointer from the broker, so the completion is
          // destroyed after run returns or throws.
          std::unique_ptr<connection_manager::completion> done(
              message_to_pointer<connection_manager::completion>(iter.next()));
          GOOGLE_CHECK(done != nullptr);
          GOOGLE_CHECK(iter.has_more());
          uint64_t outcome = 0;
          // The outcome arrives as a uint64 and is narrowed to the status enum; iter then stands
          // at the first reply frame, if any.
          GOOGLE_CHECK(message_to_uint64(iter.next(), &outcome));
          try {
            done->run(static_cast<connection_manager::status>(static_cast<uint32_t>(outcome)), iter);
          } catch (const std::exception& e) {
            // A closure that throws must not end the worker, or the process.
            GOOGLE_LOG(ERROR) << "rpcz: completion threw: " << e.what();
          } catch (...) {
            GOOGLE_LOG(ERROR) << "rpcz: completion threw an unknown exception";
          }
          break;
        }
        case kWorkerStop:
          stop = true;
          break;
        default:
          break;
      }
    } catch (const zmq::error_t& e) {
      // ETERM means the context is shutting down: the worker returns without reporting idle or
      // exited.
      if (e.num() == ETERM) return;
      GOOGLE_LOG(ERROR) << "rpcz: ZeroMQ error in a worker: " << e.what();
    } catch (const std::exception& e) {
      GOOGLE_LOG(ERROR) << "rpcz: error in a worker: " << e.what();
    }
    // Idle is reported after every message, handled, unknown or failed, and also after
    // kWorkerStop, so the broker's count of commands queued on this worker drops back each time.
    try {
      send_empty_message(*socket, ZMQ_SNDMORE);
      send_char(*socket, kWorkerIdle);
    } catch (const zmq::error_t& e) {
      if (e.num() == ETERM) return;
      GOOGLE_LOG(ERROR) << "rpcz: ZeroMQ error in a worker: " << e.what();
    }
  }
  // kWorkerExited lets the broker drop this worker; the broker's loop quits once the last one has
  // exited.
  try {
    send_empty_message(*socket, ZMQ_SNDMORE);
    send_char(*socket, kWorkerExited);
  } catch (const zmq::error_t& e) {
    GOOGLE_LOG(ERROR) << "rpcz: ZeroMQ error in a worker: " << e.what();
  }
}

void broker_main(zmq::context_t* context, int workers, std::unique_ptr<zmq::socket_t> frontend,
                 const void* sync_token, sync_event* started, bool* start_failed) {
  set_thread_name("rpcz broker");
  // Records whether started was signalled: the starting thread waits on it once, and its event and
  // flag are locals of that thread's stack frame.
  bool signalled = false;
  try {
    connection_manager_thread broker(context, workers, std::move(frontend), sync_token);
    broker.wait_for_workers();
    // From here on the starting thread's event and flag may be gone.
    signalled = true;
    started->signal();
    broker.run();
  } catch (const std::exception& e) {
    GOOGLE_LOG(ERROR) << "rpcz: the broker stopped: " << e.what();
  }
  // Reached only when construction or wait_for_workers threw; after the signal, later failures are
  // just logged because start_failed may no longer exist.
  if (!signalled) {
    *start_failed = true;
    started->signal();
  }
}

}  // namespace

// A deadline of -1 means none; send_request overwrites both fields before the completion is sent.
connection_manager::completion::completion() : deadline_ms_(-1), start_ms_(0) {}

connection_manager::completion::~completion() = default;

connection_manager::connection_manager(zmq::context_t* context, int threads, std::function<void()> worker_start_hook)
    : context_(context), generation_(next_generation++), alive_(std::make_shared<int>(0)) {
  if (threads < 1) throw std::invalid_argument("rpcz: the connection manager needs at least one worker thread");
  // The generation keeps a new manager at a freed manager's address off the
  // old endpoint, which ZeroMQ releases only once the old socket is reaped.
  char endpoint[80];
  std::snprintf(endpoint, sizeof endpoint, "inproc://%llx.%llu.cm.frontend",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)),
                static_cast<unsigned long long>(generation_));
  frontend_endpoint_ = endpoint;
  std::unique_ptr<zmq::socket_t> frontend = make_in_process_socket(*context_, zmq::socket_type::router);
  frontend->bind(frontend_endpoint_);

  // The frontend is already bound, so workers can connect and their kReady messages queue until
  // the broker reads them.
  for (int i = 0; i < threads; ++i) {
    worker_threads_.emplace_back(worker_main, context_, frontend_endpoint_, worker_start_hook);
  }
  sync_event started;
  bool start_failed = false;
  // this serves only as the token the broker passes to annotate_receive, pairing with
  // annotate_send(this) in connect.
  broker_thread_ = std::thread(broker_main, context_, threads, std::move(frontend), static_cast<const void*>(this),
                               &started, &start_failed);
  started.wait();
  if (start_failed) {
    // Without a broker nothing can stop the workers; leave them rather than
    // hang here.
    broker_thread_.join();
    for (std::thread& worker : worker_threads_) worker.detach();
    throw std::runtime_error("rpcz: the broker failed to start");
  }
}

connection_manager::~connection_manager() {
  // Reset first, so any handle checking from now on sees the manager as gone.
  alive_.reset();
  try {
    // Shutdown goes through the destroying thread's own link, which is created here if that thread
    // never had one.
    frontend_link& link = link_for_this_thread();
    std::lock_guard<std::mutex> lock(link.mutex);
    if (link.socket) {
      send_empty_message(*link.socket, ZMQ_SNDMORE);
      send_char(*link.socket, kShutdown);
    }
  } catch (const std::exception& e) {
    GOOGLE_LOG(ERROR) << "rpcz: cannot ask the broker to shut down: " << e.what();
  }
  // The broker returns after every worker has reported kWorkerExited, and each worker returns
  // right after sending it.
  if (broker_thread_.joinable()) broker_thread_.join();
  for (std::thread& worker : worker_threads_) {
    if (worker.joinable()) worker.join();
  }
  // Closes the links of calling threads still alive, so their next send, connect or closure throws
  // ETERM and their close does nothing.
  close_all_links();
}

// Returns this thread's link to this manager, creating and connecting one on the thread's first
// call.
connection_manager::frontend_link& connection_manager::link_for_this_thread() {
  auto& links = this_thread_links.links;
  for (auto& link : links) {
    if (link.first == generation_) return *link.second;
  }
  // Links of managers that are gone have been closed: drop them here.
  links.erase(std::remove_if(links.begin(), links.end(),
                             [](const std::pair<uint64_t, std::shared_ptr<frontend_link>>& link) {
                               std::lock_guard<std::mutex> lock(link.second->mutex);
                               return !link.second->socket;
                             }),
              links.end());

  std::shared_ptr<frontend_link> link = std::make_shared<frontend_link>();
  link->socket = make_in_process_socket(*context_, zmq::socket_type::dealer);
  link->socket->connect(frontend_endpoint_);
  {
    std::lock_guard<std::mutex> lock(links_mutex_);
    // Drops registrations whose threads have ended, so links_ does not grow with thread churn.
    links_.erase(std::remove_if(links_.begin(), links_.end(),
                                [](const std::weak_ptr<frontend_link>& weak) { return weak.expired(); }),
                 links_.end());
    links_.push_back(link);
  }
  // The thread-local entry holds the strong reference, so the link lives as long as the thread or
  // until it is pruned after closing.
  links.emplace_back(generation_, link);
  return *link;
}

void connection_manager::close_all_links() {
  std::lock_guard<std::mutex> lock(links_mutex_);
  for (auto& weak : links_) {
    std::shared_ptr<frontend_link> link = weak.lock();
    if (!link) continue;
    std::lock_guard<std::mutex> link_lock(link->mutex);
    link->socket.reset();
  }
  links_.clear();
}

// A blocking round trip done under the link mutex, so no other call on this link can interleave
// with the request or its answer.
connection_handle connection_manager::connect(const std::string& endpoint) {
  frontend_link& link = link_for_this_thread();
  std::lock_guard<std::mutex> lock(link.mutex);
  if (!link.socket) throw_zmq_error(ETERM);
  // Marks the handover of the endpoint frame for ThreadSanitizer; the broker's annotate_receive
  // with the same token pairs with it.
  annotate_send(this);
  send_empty_message(*link.socket, ZMQ_SNDMORE);
  send_char(*link.socket, kOpenConnection, ZMQ_SNDMORE);
  send_string(*link.socket, endpoint);

  message_iterator iter(*link.socket);
  GOOGLE_CHECK_EQ(0u, iter.next().size());
  GOOGLE_CHECK(iter.has_more());
  zmq::message_t& answer = iter.next();
  uint64_t value = 0;
  // An empty answer frame flags an error with the errno in the next frame: [empty][empty][22]
  // throws zmq::error_t carrying errno 22.
  if (answer.size() == 0) {
    GOOGLE_CHECK(iter.has_more());
    GOOGLE_CHECK(message_to_uint64(iter.next(), &value));
    throw_zmq_error(static_cast<int>(value));
  }
  GOOGLE_CHECK(message_to_uint64(answer, &value));
  return connection_handle(this, value, alive_);
}

void connection_manager::send_request(uint64_t connection_index, std::vector<zmq::message_t>& frames,
                                      int64_t deadline_ms, std::unique_ptr<completion> done) {
  // Start time is stamped before sending, so the deadline counts from the call rather than from
  // when the broker dequeues it.
  done->deadline_ms_ = deadline_ms;
  done->start_ms_ = now_ms();
  frontend_link& link = link_for_this_thread();
  std::lock_guard<std::mutex> lock(link.mutex);
  if (!link.socket) throw_zmq_error(ETERM);
  zmq::socket_ref socket = *link.socket;
  send_empty_message(socket, ZMQ_SNDMORE);
  send_char(socket, kForwardRequest, ZMQ_SNDMORE);
  send_uint64(socket, connection_index, ZMQ_SNDMORE);
  // The completion crosses as a raw pointer; if any send throws before the release, done still
  // owns it and destroys it.
  send_pointer(socket, done.get(), ZMQ_SNDMORE);
  send_frames(socket, frames);
  done.release();  // the broker owns it now
}

// Sends without waiting for an answer; with the link already closed nothing is sent.
void connection_manager::close_connection(uint64_t connection_index) {
  frontend_link& link = link_for_this_thread();
  std::lock_guard<std::mutex> lock(link.mutex);
  if (!link.socket) return;
  send_empty_message(*link.socket, ZMQ_SNDMORE);
  send_char(*link.socket, kCloseConnection, ZMQ_SNDMORE);
  send_uint64(*link.socket, connection_index);
}

// The broker drops a null closure and any closure that arrives after shutdown began.
void connection_manager::add(closure* callback) {
  frontend_link& link = link_for_this_thread();
  std::lock_guard<std::mutex> lock(link.mutex);
  if (!link.socket) throw_zmq_error(ETERM);
  send_empty_message(*link.socket, ZMQ_SNDMORE);
  send_char(*link.socket, kRunOnWorker, ZMQ_SNDMORE);
  send_pointer(*link.socket, callback);
}

// Waits on terminated_ only; stopping the threads is left to the destructor.
void connection_manager::run() { terminated_.wait(); }

void connection_manager::terminate() { terminated_.signal(); }

}  // namespace rpcz
