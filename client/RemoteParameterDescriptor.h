#pragma once

#include "client/Object.h"
#include "client/ParameterDescriptor.h"
#include "client/ParameterDescriptorStorage.h"
#include "client/ServerMessageListener.h"

#include "Parameter/ParameterDescriptor.pb.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VeskProtocolMessage { class GetParameterDescriptorDigestResponse; }

namespace Lumerant
{

class Client;
class ParameterControlTaper;
class ParameterDescriptorRemapping;

/**
 * The client's proxy of one of the instrument's parameter descriptors, shared
 * by every object whose value it describes. It answers what the digest holds
 * from its copy and asks the instrument for the rest, and reloads itself when
 * the instrument announces a change (on the client's receive thread).
 *
 * A reload builds a new immutable snapshot of the digest and swaps it in;
 * snapshots handed out before stay alive with the descriptor, so texts,
 * tapers and type lists returned as pointers remain valid for its lifetime.
 */
class RemoteParameterDescriptor : public ParameterDescriptor,
                                  public ServerMessageListener,
                                  public Object::Listener
{
public:
    RemoteParameterDescriptor (Client* client, std::int64_t descriptorId);
    RemoteParameterDescriptor (Client* client, std::int64_t descriptorId,
                               const VeskProtocolMessage::GetParameterDescriptorDigestResponse& digest);
    ~RemoteParameterDescriptor() override;

    std::int64_t getDescriptorId() const noexcept { return descriptorId; }

    // GetDigest; false, changing nothing, when it fails.
    bool refresh();
    void loadDigest (const VeskProtocolMessage::GetParameterDescriptorDigestResponse& digest);
    bool isLoaded() const noexcept { return loaded.load(); }

    ValueVariant fromServerValue (const ValueVariant& serverValue);
    ValueVariant toServerValue (const ValueVariant& shownValue);

    // The instrument's own type and string list, without remapping.
    ParameterType getServerType();
    bool hasStringList();
    std::shared_ptr<ParameterDescriptorRemapping> getRemapping();

    //==============================================================================
    ValueVariant getMinValue() override;
    ValueVariant getMaxValue() override;
    std::int32_t getMinIntValue() override;
    std::int32_t getMaxIntValue() override;
    bool allowsUndo() override;
    bool canModulate() override;
    ParameterType getType() override;
    std::int32_t getMaxTextLength() override;
    std::string getUnitText() override;
    ParameterControlTaper* getControlTaper() override;
    std::int32_t getNumValueGroupNames() override;
    const char* getValueGroupName (std::int32_t index) override;
    const std::int32_t* getAssociatedDatabaseTypes() override;
    bool getValidValues (std::vector<ValueVariant>& values) override;
    bool isValidValue (const ValueVariant& value) override;
    std::int32_t getValueGroup (const ValueVariant& value) override;
    std::string convertValueToText (const ValueVariant& value) override;
    ValueVariant convertTextToValue (const std::string& text) override;
    Object* getModulationSourceObject (std::int32_t sourceId) override;
    Object* getAssociatedRootObject() override;
    bool isAssociatedLeafObject (Object* object) override;
    ValueVariant convertValueToStorage (const ValueVariant& value) override;
    ValueVariant convertValueFromStorage (const ValueVariant& value) override;

    void handleServerMessage (const VeskProtocolMessage::ServerPublishMessage& message) override;
    void objectDeleted (Object* object) override;

private:
    struct Snapshot
    {
        VeskProtocolMessage::ParameterDescriptor message;
        ParameterDescriptorStorage storage;
        std::vector<std::string> stringList;
        std::vector<std::int32_t> valueGroups;
        bool hasValueGroups = false;
        std::shared_ptr<const std::vector<std::int32_t>> associatedDatabaseTypes;
        std::int64_t associatedRootObjectId = 0;
        std::shared_ptr<ParameterDescriptorRemapping> remapping;
        std::shared_ptr<ParameterControlTaper> controlTaper;
    };

    std::shared_ptr<const Snapshot> current();
    void install (std::shared_ptr<const Snapshot> snapshot);
    void registerWithClient();
    void clearModulationSources();

    Client* const client;
    std::atomic<bool> loaded { false };

    std::mutex snapshotMutex;
    std::shared_ptr<const Snapshot> snapshot;
    std::vector<std::shared_ptr<const Snapshot>> retiredSnapshots;

    // Guarded by the process-wide valid-values lock.
    std::vector<ValueVariant> validValues;
    std::atomic<bool> hasValidValues { false };

    std::mutex objectMutex;
    Object::Ptr associatedRootObject;
    std::map<std::int32_t, Object::Ptr> modulationSourceObjects;
    std::vector<Object::Ptr> retiredObjects;
};

} // namespace Lumerant
