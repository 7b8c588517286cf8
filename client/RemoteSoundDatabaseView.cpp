/*
 * Drives a view the instrument keeps for this client. Construction sends CreateView through the
 * library's connection stub, stores the returned identifier and registers a Relay for that
 * identifier's notifications. Each remote operation sends one request naming the identifier and
 * copies the answer out only when the call returned and reported OK. All requests go through the
 * templated call helper, which fails without sending once the library is gone or its client has
 * detached. Destruction releases the cache, unregisters and detaches the relay, then sends
 * DeleteView with its fixed deadline.
 */
#include "client/RemoteSoundDatabaseView.h"

#include "client/Client.h"
#include "client/RemoteSoundLibrary.h"
#include "client/SoundLibraryDeadlines.h"

#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

namespace Lumerant
{

using namespace VeskProtocolMessage;
using ServiceStub = RemoteSoundLibrary::ServiceStub;

/** What the client calls for the view's notifications. The view leaves it
    first when it goes, waiting for a call under way on another thread, so
    that a delivery never meets a destroyed view. The relay itself lives for
    as long as a delivery may still reach it: the library keeps it until the
    client has taken it out of its registrations, and a call to it keeps it
    until that call returns, even when the view went inside that call. */
class RemoteSoundDatabaseView::Relay : public ServerMessageListener, public std::enable_shared_from_this<Relay>
{
public:
    // Holds a plain pointer to the view; detach sets it to null, and each delivery reads it under
    // the mutex.
    explicit Relay (RemoteSoundDatabaseView& owner) : view (&owner) {}

    void handleServerMessage (const ServerPublishMessage& message) override
    {
        // Before the lock, so that the lock goes first.
        const auto keep = shared_from_this();
        std::unique_lock<std::mutex> lock (mutex);
        RemoteSoundDatabaseView* const target = view;
        if (target == nullptr)
            return;
        // The delivery is counted, with its thread, before the lock is released, so that detach on
        // another thread waits for it while the view's handler runs without holding the mutex.
        ++running;
        runningOn = std::this_thread::get_id();
        lock.unlock();

        target->handleServerMessage (message);

        // The count is lowered under the same mutex that detach waits on, and notify_all wakes any
        // detach waiting for the count to drop.
        lock.lock();
        --running;
        finished.notify_all();
    }

    void detach()
    {
        std::unique_lock<std::mutex> lock (mutex);
        view = nullptr;
        // A view destroyed from inside its own notification does not wait
        // for itself.
        const auto self = std::this_thread::get_id();
        // Example: a delivery runs on thread A while thread B destroys the view; running is 1 and
        // runningOn is A, so B waits until it reaches 0. If A itself destroys the view inside the
        // handler, running is 1 and runningOn equals A, so detach returns at once. Later
        // deliveries find a null view and return.
        finished.wait (lock, [&] { return running == 0 || (running == 1 && runningOn == self); });
    }

private:
    std::mutex mutex;
    std::condition_variable finished;
    RemoteSoundDatabaseView* view;
    int running = 0;
    std::thread::id runningOn;
};

//==============================================================================
namespace
{
    // A null client gives a null library; the view then has no connection, its CreateView call
    // fails and it keeps identifier 0.
    std::shared_ptr<RemoteSoundLibrary> libraryOf (Client* client)
    {
        return client != nullptr ? client->getSharedSoundLibrary() : nullptr;
    }
} // namespace

// Delegates with an empty column list and default-constructed sort and search conditions.
RemoteSoundDatabaseView::RemoteSoundDatabaseView (Client* client, Object::Ptr list)
    : RemoteSoundDatabaseView (libraryOf (client), std::move (list), {}, SortCondition(), SearchCondition())
{
}

RemoteSoundDatabaseView::RemoteSoundDatabaseView (Client* client, Object::Ptr list, const Columns& columns,
                                                  const SortCondition& sort, const SearchCondition& search)
    : RemoteSoundDatabaseView (libraryOf (client), std::move (list), columns, sort, search)
{
}

RemoteSoundDatabaseView::RemoteSoundDatabaseView (std::shared_ptr<RemoteSoundLibrary> soundLibrary, Object::Ptr list,
                                                  const Columns& columns, const SortCondition& sort,
                                                  const SearchCondition& search)
    : SoundDatabaseViewBase (columns, sort, search), library (soundLibrary), soundList (std::move (list))
{
    // Runs after the members are set, because the request reads soundList; a failure leaves viewId
    // 0 and relay null.
    createServerView();
}

RemoteSoundDatabaseView::~RemoteSoundDatabaseView()
{
    // The cache first: no page load may run into a view being torn down.
    releaseCache();

    // Read once, so that the removal and DeleteView use the same identifier.
    const std::int64_t id = viewId.load();
    // With the library gone the client registration cannot be removed from here; the relay is
    // still detached below, so a late delivery finds no view.
    if (auto lib = library.lock())
    {
        if (relay != nullptr)
            lib->removeViewListener (id, relay.get());
    }
    // Waits for any delivery running on another thread to leave the view before its members are
    // destroyed.
    if (relay != nullptr)
        relay->detach();

    // Only a view the instrument made, and only on the connection that made
    // it: after a reconnect the identifier may name another client's view.
    if (id != 0)
    {
        DeleteViewRequest request;
        request.set_view_id (id);
        DeleteViewResponse response;
        // Goes through call, which sends nothing once the library is gone or its client has
        // detached; the outcome is ignored, and the fixed deadline replaces the client's default.
        call (&ServiceStub::DeleteView, request, response, SoundLibraryDeadlines::deleteViewMs);
    }

    // The sound list reference is dropped only after DeleteView has been sent.
    soundList.reset();
}

template <class Request, class Response>
bool RemoteSoundDatabaseView::call (void (ServiceStub::*method) (const Request&, Response*, std::int32_t),
                                    const Request& request, Response& response, std::int32_t fixedDeadlineMs)
{
    // Locking the weak pointer keeps the library alive for the whole call.
    const auto lib = library.lock();
    if (lib == nullptr)
        return false;

    std::shared_ptr<ServiceStub> stub;
    std::int32_t deadline = 0;
    // Fails when the library's client has detached or no stub exists; on success the stub is a
    // shared copy, so a reconnect does not free it mid-call.
    if (! lib->getConnectionStub (stub, deadline))
        return false;
    // The default of -1 keeps the client's deadline; any value of 0 or more overrides it, as the
    // destructor does with the DeleteView deadline.
    if (fixedDeadlineMs >= 0)
        deadline = fixedDeadlineMs;

    // An exception from the stub becomes false; the response may then be partly filled, so every
    // caller checks the return before reading it.
    try
    {
        ((*stub).*method) (request, &response, deadline);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void RemoteSoundDatabaseView::createServerView()
{
    CreateViewRequest request;
    *request.mutable_read_column() = getReadColumns();
    *request.mutable_sort_condition() = getSortCondition();
    *request.mutable_search_condition() = getSearchCondition();
    // With a null sound list the object identifier is left unset in the request.
    if (soundList != nullptr)
        request.set_sound_list_object_id (soundList->getObjectId());

    CreateViewResponse response;
    // On any failure viewId stays 0 and no relay is made, so every later operation returns without
    // sending.
    if (! call (&ServiceStub::CreateView, request, response) || response.result() != RESULT_OK
        || response.view_id() == 0)
        return;

    const std::int64_t id = response.view_id();
    viewId = id;
    // The library keeps the relay's shared pointer in its registrations; the view's own reference
    // lets the destructor remove and detach it.
    relay = std::make_shared<Relay> (*this);
    if (auto lib = library.lock())
        lib->addViewListener (id, relay);
}

void RemoteSoundDatabaseView::handleServerMessage (const ServerPublishMessage& message)
{
    if (message.server_message_type_case() == ServerPublishMessage::kSoundDatabaseViewUpdated)
        handleViewUpdated();
}

std::shared_ptr<SoundLibraryBase> RemoteSoundDatabaseView::getSoundLibrary()
{
    auto lib = library.lock();
    // A library whose client has detached counts as absent, so callers never get the library of a
    // closed connection.
    if (lib == nullptr || lib->getClient() == nullptr)
        return nullptr;
    return lib;
}

//==============================================================================
void RemoteSoundDatabaseView::sendReadColumns()
{
    // A view with identifier 0 sends nothing; the result of the call is ignored, as in the two
    // setters below.
    if (getViewId() == 0)
        return;
    SetReadColumnsRequest request;
    request.set_view_id (getViewId());
    *request.mutable_read_column() = getReadColumns();
    SetReadColumnsResponse response;
    call (&ServiceStub::SetReadColumns, request, response);
}

void RemoteSoundDatabaseView::sendSortCondition()
{
    if (getViewId() == 0)
        return;
    SetSortConditionRequest request;
    request.set_view_id (getViewId());
    *request.mutable_sort_condition() = getSortCondition();
    SetSortConditionResponse response;
    call (&ServiceStub::SetSortCondition, request, response);
}

void RemoteSoundDatabaseView::sendSearchCondition()
{
    if (getViewId() == 0)
        return;
    SetSearchConditionRequest request;
    request.set_view_id (getViewId());
    *request.mutable_search_condition() = getSearchCondition();
    SetSearchConditionResponse response;
    call (&ServiceStub::SetSearchCondition, request, response);
}

bool RemoteSoundDatabaseView::countResults (std::int32_t& count)
{
    if (getViewId() == 0)
        return false;
    CountResultsRequest request;
    request.set_view_id (getViewId());
    CountResultsResponse response;
    if (! call (&ServiceStub::CountResults, request, response) || response.result() != RESULT_OK)
        return false;

    // The count is clamped into the 32-bit range: a negative answer gives 0, and 3,000,000,000
    // gives 2,147,483,647.
    count = static_cast<std::int32_t> (
        std::clamp<std::int64_t> (response.count(), 0, std::numeric_limits<std::int32_t>::max()));
    return true;
}

bool RemoteSoundDatabaseView::readRecords (Records& records, std::int32_t limit, std::int32_t offset)
{
    if (getViewId() == 0)
        return false;
    ReadRecordsRequest request;
    request.set_view_id (getViewId());
    request.set_offset (offset);
    request.set_limit (limit);
    ReadRecordsResponse response;
    if (! call (&ServiceStub::ReadRecords, request, response) || response.result() != RESULT_OK)
        return false;

    // Swap moves the records without copying; the caller's former records go out with the
    // response.
    records.Swap (response.mutable_record());
    return true;
}

std::int32_t RemoteSoundDatabaseView::getIndexOfRowId (std::int64_t rowId)
{
    // The largest 64-bit row is refused because the request also sends rowId + 1, which would
    // overflow.
    if (getViewId() == 0 || rowId == std::numeric_limits<std::int64_t>::max())
        return -1;
    GetIndexOfRowIDRequest request;
    request.set_view_id (getViewId());
    request.add_row_id (rowId);
    // The pair carries the single row in the shape of a row-set range: row 42 goes as 42 and 43.
    request.add_row_id (rowId + 1);
    GetIndexOfRowIDResponse response;
    if (! call (&ServiceStub::GetIndexOfRowID, request, response) || response.result() != RESULT_OK
        || response.index_size() == 0)
        return -1;
    // Any negative index is folded to -1, so -1 is the only not-found value.
    return std::max (response.index (0), -1);
}

bool RemoteSoundDatabaseView::getIndicesOfRowIds (const RowIdSet& rowIds, IndexSet& indices)
{
    if (getViewId() == 0)
        return false;
    GetIndexOfRowIDRequest request;
    request.set_view_id (getViewId());
    rowIds.writeTo (*request.mutable_row_id());
    GetIndexOfRowIDResponse response;
    // The indices are replaced from the answer only after the call succeeded with OK; on failure
    // they are untouched.
    if (! call (&ServiceStub::GetIndexOfRowID, request, response) || response.result() != RESULT_OK)
        return false;
    indices.readFrom (response.index());
    return true;
}

bool RemoteSoundDatabaseView::getRowIdsOfIndices (const IndexSet& indices, RowIdSet& rowIds)
{
    if (getViewId() == 0)
        return false;
    GetRowIDOfIndexRequest request;
    request.set_view_id (getViewId());
    indices.writeTo (*request.mutable_index());
    GetRowIDOfIndexResponse response;
    if (! call (&ServiceStub::GetRowIDOfIndex, request, response) || response.result() != RESULT_OK)
        return false;
    rowIds.readFrom (response.row_id());
    return true;
}

bool RemoteSoundDatabaseView::getRowIdVectorOfIndices (const IndexSet& indices, std::vector<std::int64_t>& rowIds)
{
    if (getViewId() == 0)
        return false;
    GetRowIDVectorOfIndexRequest request;
    request.set_view_id (getViewId());
    indices.writeTo (*request.mutable_index());
    GetRowIDVectorOfIndexResponse response;
    if (! call (&ServiceStub::GetRowIDVectorOfIndex, request, response) || response.result() != RESULT_OK
        || static_cast<std::uint64_t> (response.row_id_size()) != indices.size())
        return false;

    rowIds.assign (response.row_id().begin(), response.row_id().end());
    return true;
}

} // namespace Lumerant
