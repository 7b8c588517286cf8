#pragma once

#include "client/Object.h"
#include "client/ServerMessageListener.h"
#include "client/SoundDatabaseViewBase.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace VeskProtocolMessage
{
class SoundLibraryService_Stub;
}

namespace Lumerant
{

class Client;
class RemoteSoundLibrary;

/**
 * A database view the instrument keeps, over the SoundLibraryService of the
 * connection it was made on. CreateView is sent at construction; the view
 * then follows the instrument's update notifications (kind 305) for its view
 * identifier, and DeleteView (500 ms) goes when it is destroyed.
 *
 * A view whose CreateView did not succeed (no answer, a result other than OK,
 * or view identifier 0) has identifier 0: its calls fail without being sent
 * and it sends no DeleteView. Once the connection it was made on has closed,
 * its calls fail and it sends no DeleteView either, also after a reconnect.
 *
 * Any thread may call the remote operations; they block for one call each,
 * up to the client's call deadline.
 */
class RemoteSoundDatabaseView : public SoundDatabaseViewBase, public ServerMessageListener
{
public:
    using SoundDatabaseViewBase::countResults;

    /** A view over the whole library (a null sound list) or over one sound
        list, on the client's present connection, with no read columns and
        default conditions. */
    RemoteSoundDatabaseView (Client* client, Object::Ptr soundList);
    RemoteSoundDatabaseView (Client* client, Object::Ptr soundList, const Columns& columns,
                             const SortCondition& sort, const SearchCondition& search);

    /** The same on the connection of the given library. */
    RemoteSoundDatabaseView (std::shared_ptr<RemoteSoundLibrary> library, Object::Ptr soundList,
                             const Columns& columns, const SortCondition& sort, const SearchCondition& search);

    ~RemoteSoundDatabaseView() override;

    /** 0 unless the instrument made the view. */
    std::int64_t getViewId() const noexcept { return viewId.load(); }

    /** Acts on kind 305; ignores every other kind. */
    void handleServerMessage (const VeskProtocolMessage::ServerPublishMessage& message) override;

    //==============================================================================
    Object* getSoundListObject() override { return soundList.get(); }
    bool countResults (std::int32_t& count) override;
    bool readRecords (Records& records, std::int32_t limit, std::int32_t offset) override;

    /** Asks for all rows in one call; on success the indices are replaced by
        the answer. */
    bool getIndicesOfRowIds (const RowIdSet& rowIds, IndexSet& indices) override;

    /** -1 without a call for the largest 64-bit row, which no row set can
        carry. */
    std::int32_t getIndexOfRowId (std::int64_t rowId) override;

    /** Fails, rowIds untouched, when the answer does not hold exactly one row
        identifier per index. */
    bool getRowIdVectorOfIndices (const IndexSet& indices, std::vector<std::int64_t>& rowIds) override;
    bool getRowIdsOfIndices (const IndexSet& indices, RowIdSet& rowIds) override;

    /** The library of the view's connection while that connection is open. */
    std::shared_ptr<SoundLibraryBase> getSoundLibrary() override;

protected:
    void sendReadColumns() override;
    void sendSortCondition() override;
    void sendSearchCondition() override;

private:
    class Relay;

    void createServerView();

    template <class Request, class Response>
    bool call (void (VeskProtocolMessage::SoundLibraryService_Stub::*method) (const Request&, Response*, std::int32_t),
               const Request& request, Response& response, std::int32_t fixedDeadlineMs = -1);

    std::weak_ptr<RemoteSoundLibrary> library;  // stands for the connection the view was made on
    Object::Ptr soundList;
    std::atomic<std::int64_t> viewId { 0 };
    std::shared_ptr<Relay> relay;
};

} // namespace Lumerant
