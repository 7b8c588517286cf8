#pragma once

#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace InstrumentSim {

class SimulatedInstrument;

/**
 * The instrument's side of ObjectService over a small object tree. Every
 * method a client sends is answered from the tree; the methods a client never
 * sends (GetName, IsEnabled, GetFullPath, GetNumChildren, GetChildObject,
 * HasValue, GetParameterDescriptor, GetValue, WriteToFile, ReadFromFile)
 * stay unimplemented, so a test can assert from the request log that none
 * arrived.
 *
 * The default tree, "|" and two levels below it:
 *
 *     100 "|"              root; undo manager 900; children 200, 300
 *     200 "|Part"          storable "Part", child storage "Layer"; children 210, 220
 *     210 "|Part|Level"    int32 64, descriptor 5000 ("64")
 *     220 "|Part|Mode"     int32 1, descriptor 5001 (string list Off/On, "On")
 *     300 "|Effects"       storable "Effect"; child 310
 *     310 "|Effects|Name"  text "Hall", descriptor 5002
 *
 * Scripted changes update the tree and publish the matching notification;
 * a test then waits on a client checkpoint. The handlers share their state
 * with this object, so they keep answering after it is gone.
 */
class ObjectServiceSim
{
public:
    struct Node
    {
        std::int64_t id = 0;
        std::string name;
        std::string fullPath;
        std::vector<std::int64_t> parentIds;  // nearest first
        std::vector<std::int64_t> childIds;
        std::optional<VeskProtocolMessage::Value> value;
        std::string valueText;
        std::int64_t descriptorId = 0;
        bool editable = true;
        bool enabled = true;
        bool storable = false;
        std::string storageType;
        std::string childStorageType;
        std::int32_t storageVersion = 0;
        std::vector<std::int32_t> databaseTypes;
        std::int64_t databaseRowId = 0;
        std::string copiedFromUuid;
        std::int64_t copiedFromRowId = 0;
        std::optional<VeskProtocolMessage::ObjectInfo> info;
        std::int64_t undoManagerId = 0;
        std::string settings;                 // WriteToBuffer's answer, ReadFromBuffer's target
        std::optional<std::string> defaults;  // the stored default settings
        bool dynamicChildren = false;
        std::vector<std::string> creatableTypes;  // CanCreateType; any makes CanCreateChildObject true
    };

    enum class SetValueMode
    {
        confirm,       // publishes the value sent
        confirmOther,  // publishes the configured other value
        ignore,        // answers OK, publishes nothing
        refuse         // answers RESULT_WRONG_PARAMETER, publishes nothing
    };

    static constexpr std::int64_t rootId = 100;

    explicit ObjectServiceSim (SimulatedInstrument& instrument);

    static std::vector<Node> defaultTree();

    // The tree ------------------------------------------------------------

    void setTree (const std::vector<Node>& nodes);
    void putNode (const Node& node);
    std::optional<Node> node (std::int64_t id) const;
    std::optional<Node> nodeAt (const std::string& path) const;
    VeskProtocolMessage::GetDigestResponse digestOf (std::int64_t id) const;

    // Answers ---------------------------------------------------------------

    void setSetValueMode (SetValueMode mode, VeskProtocolMessage::Value other = {});
    /** Runs on every batch answer before it leaves, to bend it (wrong
        counts, id-0 digests, results). */
    void setMultipleDigestsHook (std::function<void (VeskProtocolMessage::GetMultipleDigestsResponse&)> hook);
    void setDeepDigestHook (std::function<void (VeskProtocolMessage::GetDeepDigestResponse&)> hook);
    void setModulationTargets (std::int64_t objectId, std::vector<std::int64_t> targetIds);
    void setPoolObject (std::int64_t poolId, std::int64_t objectId);
    /** Values answered by GetModulatedValuesAndSources; the counts need not
        match the request. Unset: 0.5 per object and 0.25 per source. */
    void setModulatedValues (std::optional<std::pair<std::vector<float>, std::vector<float>>> values);
    void setDebugText (std::string text);

    // Scripted changes, each published -------------------------------------

    /** Renames the object and re-keys the paths below it; publishes 22. */
    void rename (std::int64_t id, const std::string& newName);
    /** Publishes 22 without touching the tree (names the tree would refuse). */
    void publishRename (std::int64_t id, const std::string& name);
    void changeValue (std::int64_t id, const VeskProtocolMessage::Value& value, const std::string& text);
    /** Takes the object out of the tree and its parent's children; publishes 20. */
    void deleteObject (std::int64_t id);
    /** Puts `child` (a node with its own id, name and parents) at `index` of
        the parent, replacing the child there, and publishes 60. */
    void replaceChild (std::int64_t parentId, int index, const Node& child);
    void publishChildChanged (std::int64_t parentId, int index, std::int64_t newChildId, std::int64_t oldChildId);
    void publish (const VeskProtocolMessage::ServerPublishMessage& message);

    // Observation ------------------------------------------------------------

    std::vector<VeskProtocolMessage::SetValueRequest> setValueRequests() const;
    std::vector<VeskProtocolMessage::ReadFromBufferRequest> readRequests() const;
    void clearRecords();

    /** The methods a client never sends. */
    static std::vector<std::string> neverSentMethods();

private:
    struct State;
    std::shared_ptr<State> state;
};

} // namespace InstrumentSim
