/*
 * Builds a remapping from its message and writes it back. The factory picks the concrete class by
 * transform type; loadFromMessage then fills the shared name and remapped descriptor before the
 * subclass reads its own transform. Saving writes the same fields, with the subclass adding its
 * transform last.
 */
#include "client/ParameterDescriptorRemapping.h"

#include "client/IntegerNumberParameterTextConverter.h"
#include "client/ParameterDescriptorLinearRemapping.h"
#include "client/ParameterDescriptorTableRemapping.h"

#include "API/Client/ParameterDescriptorRemapping.pb.h"

namespace Lumerant
{

ParameterDescriptorRemapping::~ParameterDescriptorRemapping() = default;

void ParameterDescriptorRemapping::saveTransform (VeskProtocolMessage::ParameterDescriptorRemapping&) const {}
void ParameterDescriptorRemapping::loadTransform (const VeskProtocolMessage::ParameterDescriptorRemapping&) {}

std::shared_ptr<ParameterDescriptorRemapping> ParameterDescriptorRemapping::createFromMessage (const VeskProtocolMessage::ParameterDescriptorRemapping& message)
{
    std::shared_ptr<ParameterDescriptorRemapping> remapping;

    switch (message.transform_type())
    {
        case VeskProtocolMessage::TRANSFORM_LINEAR: remapping = std::make_shared<ParameterDescriptorLinearRemapping>(); break;
        case VeskProtocolMessage::TRANSFORM_TABLE:  remapping = std::make_shared<ParameterDescriptorTableRemapping>(); break;
        // An unknown transform type gives an empty pointer without reading the rest of the
        // message.
        default: return {};
    }

    remapping->loadFromMessage (message);
    return remapping;
}

void ParameterDescriptorRemapping::loadFromMessage (const VeskProtocolMessage::ParameterDescriptorRemapping& message)
{
    remapFromDescriptorName = message.remap_from_descriptor_name();

    // An absent descriptor reads as the empty message.
    remappedDescriptor.loadFromMessage (message.remap_to_descriptor());

    // Runs after the name and the remapped descriptor are in place, so a subclass loading its
    // transform sees them already set.
    loadTransform (message);

    // The type is read after loading, so the converter follows the loaded type: string and
    // string-list descriptors get no converter, and all others get the shared integer converter
    // instance.
    const ParameterDescriptor::ParameterType type = remappedDescriptor.getType();
    const bool isText = type == ParameterDescriptor::ParameterType::String
                     || type == ParameterDescriptor::ParameterType::StringList;
    textConverter = isText ? nullptr : &IntegerNumberParameterTextConverter<0>::getInstance();
}

void ParameterDescriptorRemapping::saveToMessage (VeskProtocolMessage::ParameterDescriptorRemapping& message)
{
    message.set_remap_from_descriptor_name (remapFromDescriptorName);
    remappedDescriptor.saveToMessage (message.mutable_remap_to_descriptor());
    // The type comes from the subclass's getTransformType, so a linear remapping saves
    // TRANSFORM_LINEAR and createFromMessage rebuilds the same class from it.
    message.set_transform_type (static_cast<VeskProtocolMessage::TransformType> (getTransformType()));
    saveTransform (message);
}

} // namespace Lumerant
