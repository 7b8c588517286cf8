/*
 * Simulates the instrument's object service over a tree of nodes keyed by id, kept in one State
 * behind a single mutex. The constructor loads defaultTree and registers a handler on the
 * SimulatedInstrument for each ObjectService method it answers. Each handler resolves the
 * request's ObjectPath by id or by full path, reads or changes nodes under the lock and fills the
 * response. Handlers that change the tree queue a ServerPublishMessage with context.afterReply, so
 * the client sees the reply before the notice. The public methods let a caller reshape the tree,
 * steer SetValue and other answers, push changes that publish at once, and read back the recorded
 * SetValue and ReadFromBuffer requests.
 */
#include "instrument-sim/ObjectServiceSim.h"

#include "instrument-sim/SimulatedInstrument.h"

#include <algorithm>

namespace InstrumentSim {

using namespace VeskProtocolMessage;

namespace {

const std::string service = "ObjectService";

// Builds a Value holding only an int; defaultTree uses it for the Level and Mode nodes.
Value intValue (int32_t v)
{
    Value value;
    value.set_int_value (v);
    return value;
}

// Builds a Value holding only a string; defaultTree uses it for the effect's Name node.
Value textValue (const std::string& text)
{
    Value value;
    value.set_string_value (text);
    return value;
}

} // namespace

// Everything the handlers share, held through a shared_ptr that each handler lambda captures by
// value, so the State lives as long as any registered handler does.
struct ObjectServiceSim::State
{
    explicit State (SimulatedInstrument& sim) : instrument (sim) {}

    SimulatedInstrument& instrument;
    // Mutable so the mutex can be locked even where the State is reached through a const
    // reference; every field below is read and written only while it is held.
    mutable std::mutex mutex;
    std::map<int64_t, Node> nodes;
    // Source of ids for CreateChildObject. It only grows, so ids are never reused: the first
    // created child is 1000, the next 1001, and so on, clear of defaultTree's fixed ids 200 to
    // 310.
    int64_t nextId = 1000;

    // In confirm mode SetValue stores the requested value and publishes it; refuse, ignore and
    // confirmOther change that in the SetValue handler.
    SetValueMode setValueMode = SetValueMode::confirm;
    // The value stored in place of the requested one when the mode is confirmOther.
    Value otherValue;
    // Optional callbacks that may edit a digest reply before it is sent; each handler copies its
    // hook under the lock and calls it after releasing the lock.
    std::function<void (GetMultipleDigestsResponse&)> multipleHook;
    std::function<void (GetDeepDigestResponse&)> deepHook;
    // Object id to the ids CollectModulationTargets returns digests for; target ids with no node
    // are skipped.
    std::map<int64_t, std::vector<int64_t>> modulationTargets;
    // Pool id to object id, answered by both GetProgramFromPool and GetPerformanceFromPool.
    std::map<int64_t, int64_t> poolObjects;
    // When set, GetModulatedValuesAndSources returns these two lists as they are instead of its
    // 0.5 and 0.25 fill values.
    std::optional<std::pair<std::vector<float>, std::vector<float>>> modulatedValues;
    std::string debugText = "sim object";

    // Every SetValue and ReadFromBuffer request, recorded before any check, so failed requests are
    // kept too.
    std::vector<SetValueRequest> setValues;
    std::vector<ReadFromBufferRequest> reads;

    // Under the mutex.
    const Node* find (const ObjectPath& path) const
    {
        // An ObjectPath names a node either by id or by full path; a path with neither case set
        // finds nothing.
        if (path.object_path_type_case() == ObjectPath::kId)
        {
            const auto it = nodes.find (path.id());
            return it != nodes.end() ? &it->second : nullptr;
        }
        if (path.object_path_type_case() == ObjectPath::kPath)
            return findPath (path.path());
        return nullptr;
    }

    const Node* findPath (const std::string& text) const
    {
        // An empty path means the root. The search is linear over all nodes in id order and
        // compares full paths, so the first node in id order with that path wins.
        const std::string key = text.empty() ? "|" : text;
        for (const auto& [id, n] : nodes)
            if (n.fullPath == key)
                return &n;
        return nullptr;
    }

    // A writable view of find's result for handlers and methods that change the node they look up.
    Node* findMutable (const ObjectPath& path) { return const_cast<Node*> (find (path)); }

    // Copies a node into a digest. Value, its text and its descriptor id go in only when the node
    // has a value; otherwise those fields stay unset.
    GetDigestResponse digest (const Node& n) const
    {
        GetDigestResponse d;
        d.set_result (RESULT_OK);
        d.set_object_id (n.id);
        d.set_name (n.name);
        // Nodes without a value, such as Part or Effects, get no value fields at all, which is how
        // a client tells containers from parameters.
        if (n.value)
        {
            *d.mutable_value() = *n.value;
            d.set_value_as_text (n.valueText);
            d.set_value_descriptor_id (n.descriptorId);
        }
        d.set_value_editable (n.editable);
        d.set_enabled (n.enabled);
        for (const int64_t c : n.childIds)
            d.add_child_id (c);
        d.set_undo_manager_id (n.undoManagerId);
        d.set_is_storable (n.storable);
        d.set_storage_type_name (n.storageType);
        d.set_storage_version (n.storageVersion);
        d.set_child_storage_type_name (n.childStorageType);
        for (const int32_t t : n.databaseTypes)
            d.add_database_type (t);
        d.set_database_row_id (n.databaseRowId);
        if (n.info)
            *d.mutable_object_info() = *n.info;
        for (const int64_t p : n.parentIds)
            d.add_parent_id (p);
        d.set_copied_from_database_uuid (n.copiedFromUuid);
        d.set_copied_from_database_row_id (n.copiedFromRowId);
        d.set_full_path (n.fullPath);
        return d;
    }

    // Appends digests in preorder: the node itself, then each child's subtree in childIds order.
    // For the default root this gives |, Part, Level, Mode, Effects, Name. A child id with no node
    // is skipped together with anything below it.
    void appendTree (const Node& n, GetDeepDigestResponse& response) const
    {
        *response.add_digest() = digest (n);
        for (const int64_t c : n.childIds)
        {
            const auto it = nodes.find (c);
            if (it != nodes.end())
                appendTree (it->second, response);
        }
    }

    // Rewrites the full path of a node and of every descendant, each child taking its parent's new
    // path plus "|" plus its own name. Renaming Part to Voice gives |Voice, |Voice|Level and
    // |Voice|Mode.
    void rekey (Node& n, const std::string& newPath)
    {
        n.fullPath = newPath;
        for (const int64_t c : n.childIds)
        {
            auto it = nodes.find (c);
            if (it != nodes.end())
                rekey (it->second, newPath + "|" + it->second.name);
        }
    }
};

// Loads the default tree before any handler is registered, so the first request already sees the
// nodes.
ObjectServiceSim::ObjectServiceSim (SimulatedInstrument& instrument) : state (std::make_shared<State> (instrument))
{
    setTree (defaultTree());

    // Each handler holds its own copy of this pointer rather than a pointer to the
    // ObjectServiceSim object.
    auto s = state;
    // Handlers that publish capture the instrument by reference, so the instrument has to outlive
    // its registered handlers.
    auto& sim = instrument;

    // On a miss only the result is set; on a hit the whole response is replaced by the node's
    // digest.
    sim.on<GetDigestRequest, GetDigestResponse> (service, "GetDigest", [s] (const auto& request, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        const Node* n = s->find (request.object_path());
        if (n == nullptr)
            response.set_result (RESULT_NO_OBJECT);
        else
            response = s->digest (*n);
    });

    sim.on<GetMultipleDigestsRequest, GetMultipleDigestsResponse> (service, "GetMultipleDigests",
                                                                   [s] (const auto& request, auto& response, auto&) {
        // The hook is copied under the lock and run after the lock is released, so a hook can call
        // the setters below, which take the same non-recursive mutex, without deadlocking.
        std::function<void (GetMultipleDigestsResponse&)> hook;
        {
            std::lock_guard<std::mutex> lock (s->mutex);
            response.set_result (RESULT_OK);
            for (const auto& path : request.object_path())
            {
                const Node* n = s->find (path);
                // A missing path still adds an entry, so the reply carries exactly one digest per
                // requested path, in request order.
                if (n == nullptr)
                    response.add_digest()->set_result (RESULT_NO_OBJECT); // object_id 0
                else
                    *response.add_digest() = s->digest (*n);
            }
            hook = s->multipleHook;
        }
        if (hook)
            hook (response);
    });

    sim.on<GetDeepDigestRequest, GetDeepDigestResponse> (service, "GetDeepDigest",
                                                         [s] (const auto& request, auto& response, auto&) {
        // Same pattern as GetMultipleDigests: the tree is collected under the lock and the hook
        // runs outside it.
        std::function<void (GetDeepDigestResponse&)> hook;
        {
            std::lock_guard<std::mutex> lock (s->mutex);
            const Node* n = s->find (request.object_path());
            if (n == nullptr)
                response.set_result (RESULT_NO_OBJECT);
            else
            {
                response.set_result (RESULT_OK);
                s->appendTree (*n, response);
            }
            hook = s->deepHook;
        }
        if (hook)
            hook (response);
    });

    // Takes a plain path string rather than an ObjectPath; an empty string finds the root, and a
    // miss answers id 0.
    sim.on<GetIDRequest, GetIDResponse> (service, "GetID", [s] (const auto& request, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        const Node* n = s->findPath (request.object_path());
        response.set_result (n != nullptr ? RESULT_OK : RESULT_NO_OBJECT);
        response.set_object_id (n != nullptr ? n->id : 0);
    });

    sim.on<HasDynamicChildrenRequest, HasDynamicChildrenResponse> (service, "HasDynamicChildren",
                                                                   [s] (const auto& request, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        const Node* n = s->find (request.object_path());
        response.set_result (n != nullptr ? RESULT_OK : RESULT_NO_OBJECT);
        // An unknown object answers NO_OBJECT with false; a known one answers with its
        // dynamicChildren flag.
        response.set_has_dynamic_children (n != nullptr && n->dynamicChildren);
    });

    sim.on<CanCreateChildRequest, CanCreateChildResponse> (service, "CanCreateChildObject",
                                                           [s] (const auto& request, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        const Node* n = s->find (request.object_path());
        response.set_result (n != nullptr ? RESULT_OK : RESULT_NO_OBJECT);
        // A node can create children exactly when it lists at least one creatable storage type.
        response.set_can_create_child (n != nullptr && ! n->creatableTypes.empty());
    });

    sim.on<CanCreateTypeRequest, CanCreateTypeResponse> (service, "CanCreateType",
                                                         [s] (const auto& request, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        const Node* n = s->find (request.object_path());
        response.set_result (n != nullptr ? RESULT_OK : RESULT_NO_OBJECT);
        // True only when the requested storage type name appears in the node's creatableTypes,
        // compared as exact strings.
        response.set_can_create_type (n != nullptr
                                      && std::find (n->creatableTypes.begin(), n->creatableTypes.end(),
                                                    request.storage_type_name())
                                             != n->creatableTypes.end());
    });

    sim.on<CreateChildRequest, CreateChildResponse> (service, "CreateChildObject",
                                                     [s, &sim] (const auto& request, auto& response, auto& context) {
        std::lock_guard<std::mutex> lock (s->mutex);
        Node* parent = s->findMutable (request.object_path());
        // Refused when the parent is unknown, lists no creatable type, or fewer than one object is
        // asked for; only the unknown parent answers NO_OBJECT.
        if (parent == nullptr || parent->creatableTypes.empty() || request.num_objects() < 1)
        {
            response.set_result (parent == nullptr ? RESULT_NO_OBJECT : RESULT_WRONG_PARAMETER);
            return;
        }

        const int size = static_cast<int> (parent->childIds.size());
        // A negative or too large start index appends at the end: with 2 children and start 5,
        // start becomes 2.
        const int start = (request.start_index() < 0 || request.start_index() > size) ? size : request.start_index();
        ServerPublishMessage added;
        added.set_object_id (parent->id);
        added.mutable_object_child_added()->set_start_index (start);
        response.set_result (RESULT_OK);
        response.set_start_index (start);

        std::vector<int64_t> ids;
        for (int i = 0; i < request.num_objects(); ++i)
        {
            Node child;
            child.id = s->nextId++;
            // Names count on from the parent's current child count, whatever the start index: a
            // parent with 2 children that gets 3 more names them "2", "3" and "4".
            child.name = std::to_string (parent->childIds.size() + static_cast<std::size_t> (i));
            // Under the root the path is "|" plus the name, since appending "|" to "|" would give
            // a double separator.
            child.fullPath = parent->fullPath == "|" ? "|" + child.name : parent->fullPath + "|" + child.name;
            child.parentIds = parent->parentIds;
            // parentIds lists the nearest parent first, then its ancestors, matching the order
            // used in defaultTree.
            child.parentIds.insert (child.parentIds.begin(), parent->id);
            child.storable = true;
            // Every new child takes the parent's first creatable type as its storage type and
            // starts with the settings text "new".
            child.storageType = parent->creatableTypes.front();
            child.settings = "new";
            ids.push_back (child.id);
            response.add_child_object_id (child.id);
            added.mutable_object_child_added()->add_child_object_id (child.id);
            s->nodes[child.id] = child;
        }
        parent = s->findMutable (request.object_path());
        // The new ids go in as one block at start, in creation order: children [a, b] with start 1
        // and new [x, y] become [a, x, y, b].
        parent->childIds.insert (parent->childIds.begin() + start, ids.begin(), ids.end());
        // The notice carries the parent id, the start index and the new ids, and goes out only
        // after the reply.
        context.afterReply ([&sim, added] { sim.publish (added); });
    });

    sim.on<DeleteChildRequest, DeleteChildResponse> (service, "DeleteChildObject",
                                                     [s, &sim] (const auto& request, auto& response, auto& context) {
        std::lock_guard<std::mutex> lock (s->mutex);
        Node* parent = s->findMutable (request.object_path());
        const int size = parent != nullptr ? static_cast<int> (parent->childIds.size()) : 0;
        // The start index has to name an existing child and at least one object has to be asked
        // for.
        if (parent == nullptr || request.start_index() < 0 || request.start_index() >= size || request.num_objects() < 1)
        {
            response.set_result (parent == nullptr ? RESULT_NO_OBJECT : RESULT_WRONG_PARAMETER);
            return;
        }
        // The count is clamped to the children left after start: with 3 children, start 2 and 5
        // asked for, 1 is removed. The removed children's nodes stay in the map; only the parent's
        // list changes.
        const int count = std::min (request.num_objects(), size - request.start_index());
        parent->childIds.erase (parent->childIds.begin() + request.start_index(),
                                parent->childIds.begin() + request.start_index() + count);
        response.set_result (RESULT_OK);
        ServerPublishMessage removed;
        removed.set_object_id (parent->id);
        removed.mutable_object_child_deleted()->set_start_index (request.start_index());
        removed.mutable_object_child_deleted()->set_num_objects (count);
        context.afterReply ([&sim, removed] { sim.publish (removed); });
    });

    sim.on<RearrangeChildRequest, RearrangeChildResponse> (service, "RearrangeChildObject",
                                                           [s, &sim] (const auto& request, auto& response, auto& context) {
        std::lock_guard<std::mutex> lock (s->mutex);
        Node* parent = s->findMutable (request.object_path());
        if (parent == nullptr)
        {
            response.set_result (RESULT_NO_OBJECT);
            return;
        }
        // Entry i of the request gives the new position of old child i: children [a, b, c] with
        // indexes [2, 0, 1] become [b, c, a]. Indexes out of range, or beyond the child count, are
        // ignored, and any slot none of them fills holds id 0.
        std::vector<int64_t> rearranged (parent->childIds.size(), 0);
        for (int i = 0; i < request.index_size() && static_cast<std::size_t> (i) < parent->childIds.size(); ++i)
            if (request.index (i) >= 0 && static_cast<std::size_t> (request.index (i)) < rearranged.size())
                rearranged[static_cast<std::size_t> (request.index (i))] = parent->childIds[static_cast<std::size_t> (i)];
        parent->childIds = rearranged;
        response.set_result (RESULT_OK);
        ServerPublishMessage message;
        message.set_object_id (parent->id);
        // The notice repeats the indexes exactly as sent, including any the rearrangement ignored.
        for (const int32_t index : request.index())
            message.mutable_object_child_rearranged()->add_index (index);
        context.afterReply ([&sim, message] { sim.publish (message); });
    });

    sim.on<SetValueRequest, SetValueResponse> (service, "SetValue", [s, &sim] (const auto& request, auto& response,
                                                                              auto& context) {
        std::lock_guard<std::mutex> lock (s->mutex);
        // Recorded before the lookup, so setValueRequests also shows requests for unknown or
        // value-less objects.
        s->setValues.push_back (request);
        Node* n = s->findMutable (request.object_path());
        // A node without a value counts as no object, so containers such as Part can't be set.
        if (n == nullptr || ! n->value)
        {
            response.set_result (RESULT_NO_OBJECT);
            return;
        }
        if (s->setValueMode == SetValueMode::refuse)
        {
            response.set_result (RESULT_WRONG_PARAMETER);
            return;
        }
        response.set_result (RESULT_OK);
        // ignore answers OK but changes nothing and publishes nothing, so a client waiting for the
        // change notice never gets one.
        if (s->setValueMode == SetValueMode::ignore)
            return;

        // confirmOther stores and publishes the preset other value instead of the requested one.
        n->value = s->setValueMode == SetValueMode::confirmOther ? s->otherValue : request.value();
        // The text is derived from the value's protobuf debug string: an int value of 64 becomes
        // "text of int_value: 64".
        n->valueText = "text of " + n->value->ShortDebugString();
        ServerPublishMessage changed;
        changed.set_object_id (n->id);
        *changed.mutable_object_value_changed()->mutable_value() = *n->value;
        changed.mutable_object_value_changed()->set_value_as_text (n->valueText);
        context.afterReply ([&sim, changed] { sim.publish (changed); });
    });

    // Both SuggestValue and SetValueByRelativeSteps answer OK without looking up, recording or
    // changing anything.
    sim.on<SuggestValueRequest, SuggestValueResponse> (service, "SuggestValue", [] (const auto&, auto& response, auto&) {
        response.set_result (RESULT_OK);
    });

    sim.on<SetValueByRelativeStepsRequest, SetValueByRelativeStepsResponse> (
        service, "SetValueByRelativeSteps", [] (const auto&, auto& response, auto&) { response.set_result (RESULT_OK); });

    sim.on<SetObjectInfoRequest, SetObjectInfoResponse> (service, "SetObjectInfo", [s, &sim] (const auto& request,
                                                                                             auto& response,
                                                                                             auto& context) {
        std::lock_guard<std::mutex> lock (s->mutex);
        Node* n = s->findMutable (request.object_path());
        if (n == nullptr)
        {
            response.set_result (RESULT_NO_OBJECT);
            return;
        }
        // Replaces the whole info, then publishes the info exactly as the request carried it.
        n->info = request.object_info();
        response.set_result (RESULT_OK);
        ServerPublishMessage changed;
        changed.set_object_id (n->id);
        *changed.mutable_object_info_changed()->mutable_info() = request.object_info();
        context.afterReply ([&sim, changed] { sim.publish (changed); });
    });

    sim.on<WriteToBufferRequest, WriteToBufferResponse> (service, "WriteToBuffer", [s] (const auto& request,
                                                                                       auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        const Node* n = s->find (request.object_path());
        // Only storable nodes have settings; a known but non-storable node answers
        // NOT_IMPLEMENTED, and the buffer is the node's settings text.
        if (n == nullptr || ! n->storable)
        {
            response.set_result (n == nullptr ? RESULT_NO_OBJECT : RESULT_NOT_IMPLEMENTED);
            return;
        }
        response.set_result (RESULT_OK);
        response.set_buffer (n->settings);
    });

    sim.on<ReadFromBufferRequest, ReadFromBufferResponse> (service, "ReadFromBuffer", [s] (const auto& request,
                                                                                          auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        // Recorded before the lookup, like SetValue. A successful read replaces the node's
        // settings without publishing anything.
        s->reads.push_back (request);
        Node* n = s->findMutable (request.object_path());
        if (n == nullptr || ! n->storable)
        {
            response.set_result (n == nullptr ? RESULT_NO_OBJECT : RESULT_NOT_IMPLEMENTED);
            return;
        }
        n->settings = request.buffer();
        response.set_result (RESULT_OK);
    });

    sim.on<WriteToDatabaseRequest, WriteToDatabaseResponse> (service, "WriteToDatabase", [s, &sim] (const auto& request,
                                                                                                   auto& response,
                                                                                                   auto& context) {
        std::lock_guard<std::mutex> lock (s->mutex);
        Node* n = s->findMutable (request.object_path());
        if (n == nullptr)
        {
            response.set_result (RESULT_NO_OBJECT);
            return;
        }
        // A request row id of 0 is answered with row id 77; any other id is stored as given. The
        // notice carries the request's new uuid with the stored row id.
        n->databaseRowId = request.database_row_id() != 0 ? request.database_row_id() : 77;
        response.set_result (RESULT_OK);
        response.set_database_row_id (n->databaseRowId);
        ServerPublishMessage changed;
        changed.set_object_id (n->id);
        changed.mutable_object_database_id_changed()->set_uuid (request.new_uuid());
        changed.mutable_object_database_id_changed()->set_row_id (n->databaseRowId);
        context.afterReply ([&sim, changed] { sim.publish (changed); });
    });

    sim.on<CopyFromDatabaseRequest, CopyFromDatabaseResponse> (service, "CopyFromDatabase",
                                                               [s] (const auto& request, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        const Node* n = s->find (request.object_path());
        if (n == nullptr)
        {
            response.set_result (RESULT_NO_OBJECT);
            return;
        }
        response.set_result (RESULT_OK);
        // Answers with a fixed 16-byte uuid and leaves the node as it was.
        response.mutable_object_info()->set_uuid (std::string (16, '\x42'));
    });

    sim.on<HasDefaultSettingsRequest, HasDefaultSettingsResponse> (service, "HasDefaultSettings",
                                                                   [s] (const auto& request, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        const Node* n = s->find (request.object_path());
        response.set_result (n != nullptr ? RESULT_OK : RESULT_NO_OBJECT);
        // A node has defaults only after WriteAsDefaults, or when it was built with them, as Part
        // is in defaultTree.
        response.set_has_default_settings (n != nullptr && n->defaults.has_value());
    });

    sim.on<WriteAsDefaultsRequest, WriteAsDefaultsResponse> (service, "WriteAsDefaults",
                                                             [s] (const auto& request, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        Node* n = s->findMutable (request.object_path());
        if (n == nullptr)
        {
            response.set_result (RESULT_NO_OBJECT);
            return;
        }
        // Stores the current settings as defaults, even when the node is not storable.
        n->defaults = n->settings;
        response.set_result (RESULT_OK);
    });

    sim.on<RecallDefaultSettingsRequest, RecallDefaultSettingsResponse> (service, "RecallDefaultSettings",
                                                                         [s] (const auto& request, auto& response,
                                                                              auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        Node* n = s->findMutable (request.object_path());
        if (n == nullptr)
        {
            response.set_result (RESULT_NO_OBJECT);
            return;
        }
        response.set_result (RESULT_OK);
        // Reports whether defaults existed; only then are the settings restored from them.
        response.set_had_default_settings (n->defaults.has_value());
        if (n->defaults)
            n->settings = *n->defaults;
    });

    sim.on<DebugStringRequest, DebugStringResponse> (service, "DebugString", [s] (const auto& request, auto& response,
                                                                                 auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        const Node* n = s->find (request.object_path());
        response.set_result (n != nullptr ? RESULT_OK : RESULT_NO_OBJECT);
        // The debug string is the configured debug text, a space, and the node's full path, for
        // example "sim object |Part".
        if (n != nullptr)
            response.set_debug_string (s->debugText + " " + n->fullPath);
    });

    sim.on<CollectModulationTargetsRequest, CollectModulationTargetsResponse> (
        service, "CollectModulationTargets", [s] (const auto& request, auto& response, auto&) {
            std::lock_guard<std::mutex> lock (s->mutex);
            const Node* n = s->find (request.object_path());
            if (n == nullptr)
            {
                response.set_result (RESULT_NO_OBJECT);
                return;
            }
            response.set_result (RESULT_OK);
            // Indexing the map with operator[] adds an empty target list for an object that had
            // none, so such an object answers OK with no digests.
            for (const int64_t id : s->modulationTargets[n->id])
            {
                const auto it = s->nodes.find (id);
                if (it != s->nodes.end())
                    *response.add_digest() = s->digest (it->second);
            }
        });

    sim.on<GetProgramFromPoolRequest, GetProgramFromPoolResponse> (service, "GetProgramFromPool",
                                                                   [s] (const auto& request, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        const auto it = s->poolObjects.find (request.pool_id());
        response.set_result (it != s->poolObjects.end() ? RESULT_OK : RESULT_NO_OBJECT);
        // An unknown pool id answers NO_OBJECT with object id 0.
        response.set_object_id (it != s->poolObjects.end() ? it->second : 0);
    });

    sim.on<GetPerformanceFromPoolRequest, GetPerformanceFromPoolResponse> (
        service, "GetPerformanceFromPool", [s] (const auto& request, auto& response, auto&) {
            std::lock_guard<std::mutex> lock (s->mutex);
            const auto it = s->poolObjects.find (request.pool_id());
            response.set_result (it != s->poolObjects.end() ? RESULT_OK : RESULT_NO_OBJECT);
            response.set_object_id (it != s->poolObjects.end() ? it->second : 0);
        });

    sim.on<GetModulatedValuesAndSourcesRequest, GetModulatedValuesAndSourcesResponse> (
        service, "GetModulatedValuesAndSources", [s] (const auto& request, auto& response, auto&) {
            // No object path is looked up here. Preset values are returned as set, whatever the
            // request sizes; otherwise each requested path gets 0.5 and each mod source 0.25.
            std::lock_guard<std::mutex> lock (s->mutex);
            response.set_result (RESULT_OK);
            if (s->modulatedValues)
            {
                for (const float v : s->modulatedValues->first)
                    response.add_object_value (v);
                for (const float v : s->modulatedValues->second)
                    response.add_mod_source_value (v);
                return;
            }
            for (int i = 0; i < request.object_path_size(); ++i)
                response.add_object_value (0.5f);
            for (int i = 0; i < request.mod_source_specifier_size(); ++i)
                response.add_mod_source_value (0.25f);
        });
}

// The root has two children: Part, with the parameters Level and Mode, and Effects, with the text
// parameter Name. The root, Part and Level share undo manager 900, and Part is the only node with
// dynamic children and a creatable type (Layer).
std::vector<ObjectServiceSim::Node> ObjectServiceSim::defaultTree()
{
    std::vector<Node> tree;

    Node root;
    root.id = rootId;
    root.name = "|";
    root.fullPath = "|";
    root.childIds = { 200, 300 };
    root.undoManagerId = 900;
    root.storageType = "Root";
    root.dynamicChildren = false;
    tree.push_back (root);

    Node part;
    part.id = 200;
    part.name = "Part";
    part.fullPath = "|Part";
    part.parentIds = { rootId };
    part.childIds = { 210, 220 };
    part.storable = true;
    part.storageType = "Part";
    part.childStorageType = "Layer";
    part.storageVersion = 3;
    part.databaseTypes = { 5, 6 };
    part.databaseRowId = 12;
    part.copiedFromUuid = std::string (16, '\x11');
    part.copiedFromRowId = 13;
    part.info = VeskProtocolMessage::ObjectInfo();
    part.info->set_uuid (std::string (16, '\x22'));
    part.undoManagerId = 900;
    part.settings = "part-settings";
    part.defaults = std::string ("part-defaults");
    part.dynamicChildren = true;
    part.creatableTypes = { "Layer" };
    tree.push_back (part);

    Node level;
    level.id = 210;
    level.name = "Level";
    level.fullPath = "|Part|Level";
    level.parentIds = { 200, rootId };
    level.value = intValue (64);
    level.valueText = "64";
    level.descriptorId = 5000;
    level.undoManagerId = 900;
    tree.push_back (level);

    Node mode;
    mode.id = 220;
    mode.name = "Mode";
    mode.fullPath = "|Part|Mode";
    mode.parentIds = { 200, rootId };
    mode.value = intValue (1);
    // The stored value 1 is shown as "On", so value and text differ on purpose for clients that
    // display the text.
    mode.valueText = "On";
    mode.descriptorId = 5001;
    tree.push_back (mode);

    Node effects;
    effects.id = 300;
    effects.name = "Effects";
    effects.fullPath = "|Effects";
    effects.parentIds = { rootId };
    effects.childIds = { 310 };
    effects.storable = true;
    effects.storageType = "Effect";
    effects.settings = "effect-settings";
    tree.push_back (effects);

    Node effectName;
    effectName.id = 310;
    effectName.name = "Name";
    effectName.fullPath = "|Effects|Name";
    effectName.parentIds = { 300, rootId };
    effectName.value = textValue ("Hall");
    effectName.valueText = "Hall";
    effectName.descriptorId = 5002;
    tree.push_back (effectName);

    return tree;
}

// Replaces every node at once. nextId and the records stay as they are, nothing is published, and
// child and parent links are stored without any check.
void ObjectServiceSim::setTree (const std::vector<Node>& nodes)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->nodes.clear();
    for (const auto& n : nodes)
        state->nodes[n.id] = n;
}

// Inserts or replaces one node by id without linking it into a parent's children and without
// publishing.
void ObjectServiceSim::putNode (const Node& n)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->nodes[n.id] = n;
}

// Returns a copy taken under the lock, so later changes don't show through it.
std::optional<ObjectServiceSim::Node> ObjectServiceSim::node (std::int64_t id) const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    const auto it = state->nodes.find (id);
    if (it == state->nodes.end())
        return std::nullopt;
    return it->second;
}

// Looks up by full path, an empty path giving the root, and returns a copy.
std::optional<ObjectServiceSim::Node> ObjectServiceSim::nodeAt (const std::string& path) const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    const Node* n = state->findPath (path);
    if (n == nullptr)
        return std::nullopt;
    return *n;
}

// An unknown id gives a digest with only the NO_OBJECT result set.
GetDigestResponse ObjectServiceSim::digestOf (std::int64_t id) const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    const auto it = state->nodes.find (id);
    if (it == state->nodes.end())
    {
        GetDigestResponse none;
        none.set_result (RESULT_NO_OBJECT);
        return none;
    }
    return state->digest (it->second);
}

// other matters only in confirmOther mode and replaces the earlier other value in every mode.
void ObjectServiceSim::setSetValueMode (SetValueMode mode, Value other)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->setValueMode = mode;
    state->otherValue = std::move (other);
}

// Passing an empty function removes the hook.
void ObjectServiceSim::setMultipleDigestsHook (std::function<void (GetMultipleDigestsResponse&)> hook)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->multipleHook = std::move (hook);
}

void ObjectServiceSim::setDeepDigestHook (std::function<void (GetDeepDigestResponse&)> hook)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->deepHook = std::move (hook);
}

void ObjectServiceSim::setModulationTargets (std::int64_t objectId, std::vector<std::int64_t> targetIds)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->modulationTargets[objectId] = std::move (targetIds);
}

void ObjectServiceSim::setPoolObject (std::int64_t poolId, std::int64_t objectId)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->poolObjects[poolId] = objectId;
}

void ObjectServiceSim::setModulatedValues (std::optional<std::pair<std::vector<float>, std::vector<float>>> values)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->modulatedValues = std::move (values);
}

void ObjectServiceSim::setDebugText (std::string text)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->debugText = std::move (text);
}

// Keeps the path up to and including the last "|" and appends the new name, then rekeys the
// subtree: renaming |Part|Level to Gain gives |Part|Gain. The notice is published after the lock
// is released, even when the id is unknown.
void ObjectServiceSim::rename (std::int64_t id, const std::string& newName)
{
    {
        std::lock_guard<std::mutex> lock (state->mutex);
        const auto it = state->nodes.find (id);
        if (it != state->nodes.end())
        {
            Node& n = it->second;
            n.name = newName;
            const auto last = n.fullPath.rfind ('|');
            const std::string prefix = last == std::string::npos ? std::string() : n.fullPath.substr (0, last + 1);
            state->rekey (n, prefix + newName);
        }
    }
    publishRename (id, newName);
}

void ObjectServiceSim::publishRename (std::int64_t id, const std::string& name)
{
    ServerPublishMessage message;
    message.set_object_id (id);
    message.mutable_object_renamed()->set_name (name);
    state->instrument.publish (message);
}

// Publishes the change even when no node has that id, which lets a caller send notices for objects
// outside the tree.
void ObjectServiceSim::changeValue (std::int64_t id, const Value& value, const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock (state->mutex);
        const auto it = state->nodes.find (id);
        if (it != state->nodes.end())
        {
            it->second.value = value;
            it->second.valueText = text;
        }
    }
    ServerPublishMessage message;
    message.set_object_id (id);
    *message.mutable_object_value_changed()->mutable_value() = value;
    message.mutable_object_value_changed()->set_value_as_text (text);
    state->instrument.publish (message);
}

// Removes the node and drops its id from every node's child list. Its descendants stay in the map,
// and the deletion notice is published after the lock is released.
void ObjectServiceSim::deleteObject (std::int64_t id)
{
    {
        std::lock_guard<std::mutex> lock (state->mutex);
        state->nodes.erase (id);
        for (auto& [nodeId, n] : state->nodes)
            n.childIds.erase (std::remove (n.childIds.begin(), n.childIds.end(), id), n.childIds.end());
    }
    ServerPublishMessage message;
    message.set_object_id (id);
    message.mutable_object_deleted();
    state->instrument.publish (message);
}

// An unknown parent or an index outside its child list returns without publishing. The old child's
// node is erased unless the new child has the same id, and the notice carries both ids.
void ObjectServiceSim::replaceChild (std::int64_t parentId, int index, const Node& child)
{
    int64_t oldId = 0;
    {
        std::lock_guard<std::mutex> lock (state->mutex);
        const auto it = state->nodes.find (parentId);
        if (it == state->nodes.end() || index < 0 || static_cast<std::size_t> (index) >= it->second.childIds.size())
            return;
        oldId = it->second.childIds[static_cast<std::size_t> (index)];
        it->second.childIds[static_cast<std::size_t> (index)] = child.id;
        if (oldId != child.id)
            state->nodes.erase (oldId);
        state->nodes[child.id] = child;
    }
    publishChildChanged (parentId, index, child.id, oldId);
}

void ObjectServiceSim::publishChildChanged (std::int64_t parentId, int index, std::int64_t newChildId,
                                            std::int64_t oldChildId)
{
    ServerPublishMessage message;
    message.set_object_id (parentId);
    message.mutable_object_child_changed()->set_child_index (index);
    message.mutable_object_child_changed()->set_new_child_object_id (newChildId);
    message.mutable_object_child_changed()->set_old_child_object_id (oldChildId);
    state->instrument.publish (message);
}

void ObjectServiceSim::publish (const ServerPublishMessage& message)
{
    state->instrument.publish (message);
}

// Returns a copy of the record, so a caller can read it while requests keep arriving.
std::vector<SetValueRequest> ObjectServiceSim::setValueRequests() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->setValues;
}

std::vector<ReadFromBufferRequest> ObjectServiceSim::readRequests() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->reads;
}

// Clears both request records; the tree and all settings stay as they are.
void ObjectServiceSim::clearRecords()
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->setValues.clear();
    state->reads.clear();
}

// A fixed list of ObjectService method names, none of which has a handler registered in the
// constructor.
std::vector<std::string> ObjectServiceSim::neverSentMethods()
{
    return { "GetName", "IsEnabled", "GetFullPath", "GetNumChildren", "GetChildObject",
             "HasValue", "GetParameterDescriptor", "GetValue", "WriteToFile", "ReadFromFile" };
}

} // namespace InstrumentSim
