#pragma once

#include "client/ParameterDescriptorStorage.h"
#include "client/ValueVariant.h"

#include <memory>
#include <string>

namespace VeskProtocolMessage { class ParameterDescriptorRemapping; }

namespace Lumerant
{

class ParameterTextConverter;

/**
 * Presents one of the instrument's descriptors, named by the remap-from
 * name, as the remapped descriptor, translating values between the
 * instrument's form (server values) and the application's (shown values).
 * Built once from its message and only read afterwards.
 */
class ParameterDescriptorRemapping
{
public:
    virtual ~ParameterDescriptorRemapping();

    ParameterDescriptorRemapping (const ParameterDescriptorRemapping&) = delete;
    ParameterDescriptorRemapping& operator= (const ParameterDescriptorRemapping&) = delete;

    /** A table remapping for TRANSFORM_TABLE, a linear one for
        TRANSFORM_LINEAR, and an empty pointer for any other transform type. */
    static std::shared_ptr<ParameterDescriptorRemapping> createFromMessage (const VeskProtocolMessage::ParameterDescriptorRemapping& message);

    void saveToMessage (VeskProtocolMessage::ParameterDescriptorRemapping& message);
    void loadFromMessage (const VeskProtocolMessage::ParameterDescriptorRemapping& message);

    // server is the instrument's descriptor the values belong to.
    virtual ValueVariant remapValue (ParameterDescriptor& server, const ValueVariant& serverValue) = 0;
    virtual ValueVariant unmapValue (ParameterDescriptor& server, const ValueVariant& shownValue) = 0;

    virtual void saveTransform (VeskProtocolMessage::ParameterDescriptorRemapping& message) const;
    virtual void loadTransform (const VeskProtocolMessage::ParameterDescriptorRemapping& message);
    virtual int getTransformType() const = 0;

    const std::string& getRemapFromDescriptorName() const noexcept { return remapFromDescriptorName; }
    ParameterDescriptorStorage& getRemappedDescriptor() noexcept { return remappedDescriptor; }

    /** The decimal converter, or null for text and string-list types. */
    const ParameterTextConverter* getTextConverter() const noexcept { return textConverter; }

protected:
    ParameterDescriptorRemapping() = default;

private:
    std::string remapFromDescriptorName;
    ParameterDescriptorStorage remappedDescriptor;
    const ParameterTextConverter* textConverter = nullptr; // process-wide, not owned
};

} // namespace Lumerant
