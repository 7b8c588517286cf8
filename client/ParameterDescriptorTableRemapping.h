#pragma once

#include "client/ParameterDescriptorLinearRemapping.h"

#include <cstdint>
#include <map>
#include <utility>

namespace Lumerant
{

/**
 * Translates through a table of (shown, server) pairs, keyed by the shown
 * value's integer reading. A server value is shown as the key of the first
 * pair (ascending keys) whose server value equals it exactly, else as the
 * first key; a shown value without a pair is sent unchanged. An empty table
 * passes values through both ways.
 */
class ParameterDescriptorTableRemapping : public ParameterDescriptorLinearRemapping
{
public:
    ParameterDescriptorTableRemapping() = default;

    ValueVariant remapValue (ParameterDescriptor& server, const ValueVariant& serverValue) override;
    ValueVariant unmapValue (ParameterDescriptor& server, const ValueVariant& shownValue) override;
    void saveTransform (VeskProtocolMessage::ParameterDescriptorRemapping& message) const override;
    void loadTransform (const VeskProtocolMessage::ParameterDescriptorRemapping& message) override;
    int getTransformType() const override;

    // The table, not the linear mapping, in both directions.
    ValueVariant transformValue (ParameterDescriptor& server, const ValueVariant& value, bool toShown) override;

    struct Entry
    {
        ValueVariant from; // shown value
        ValueVariant to;   // server value
    };

    /** Entries by the integer reading of their from value. */
    const std::map<std::int32_t, Entry>& getTransformTable() const noexcept { return transformTable; }

private:
    std::map<std::int32_t, Entry> transformTable;
};

} // namespace Lumerant
