#pragma once

#include <google/protobuf/repeated_field.h>

#include <memory>
#include <string>
#include <vector>

namespace VeskProtocolMessage { class ParameterDescriptorRemapping; }

namespace Lumerant
{

class ParameterDescriptorRemapping;

/** Remappings in insertion order, found by the name of the descriptor they
    replace. Filled before use and only read afterwards. */
class ParameterDescriptorRemappingSet
{
public:
    using Remapping = std::shared_ptr<ParameterDescriptorRemapping>;

    void addRemapping (const Remapping& remapping);

    // The first entry holding this remapping; the others keep their order.
    void removeRemapping (const Remapping& remapping);

    // The first remapping whose remap-from name equals the name byte for byte.
    Remapping findRemapping (const std::string& descriptorName) const;

    void saveToMessages (google::protobuf::RepeatedPtrField<VeskProtocolMessage::ParameterDescriptorRemapping>& messages) const;

    // Empties the set first; messages of no known transform are skipped.
    void loadFromMessages (const google::protobuf::RepeatedPtrField<VeskProtocolMessage::ParameterDescriptorRemapping>& messages);

    std::size_t size() const { return remappings.size(); }

private:
    std::vector<Remapping> remappings;
};

} // namespace Lumerant
