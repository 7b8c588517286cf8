/*
 * Holds remappings in a vector and looks them up by the name of the descriptor they replace. They
 * are saved to and loaded from a repeated message field in that same order.
 */
#include "client/ParameterDescriptorRemappingSet.h"

#include "client/ParameterDescriptorRemapping.h"

#include "API/Client/ParameterDescriptorRemapping.pb.h"

#include <algorithm>

namespace Lumerant
{

void ParameterDescriptorRemappingSet::addRemapping (const Remapping& remapping)
{
    // Null remappings are dropped, so findRemapping can call through each entry without checking
    // it; duplicates are kept.
    if (remapping != nullptr)
        remappings.push_back (remapping);
}

void ParameterDescriptorRemappingSet::removeRemapping (const Remapping& remapping)
{
    const auto found = std::find (remappings.begin(), remappings.end(), remapping);
    if (found != remappings.end())
        remappings.erase (found);
}

ParameterDescriptorRemappingSet::Remapping ParameterDescriptorRemappingSet::findRemapping (const std::string& descriptorName) const
{
    // A linear scan, so when two remappings share a name, the one added first wins.
    for (const auto& remapping : remappings)
        if (remapping->getRemapFromDescriptorName() == descriptorName)
            return remapping;
    return {};
}

void ParameterDescriptorRemappingSet::saveToMessages (
    google::protobuf::RepeatedPtrField<VeskProtocolMessage::ParameterDescriptorRemapping>& messages) const
{
    for (const auto& remapping : remappings)
        remapping->saveToMessage (*messages.Add());
}

void ParameterDescriptorRemappingSet::loadFromMessages (
    const google::protobuf::RepeatedPtrField<VeskProtocolMessage::ParameterDescriptorRemapping>& messages)
{
    // Loading replaces every entry. A message of unrecognised transform type yields no entry, so
    // the loaded size can be smaller than the message count.
    remappings.clear();
    for (const auto& message : messages)
        if (auto remapping = ParameterDescriptorRemapping::createFromMessage (message))
            remappings.push_back (std::move (remapping));
}

} // namespace Lumerant
