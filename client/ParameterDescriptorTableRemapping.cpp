/*
 * Translates values through a table keyed by the integer reading of the shown value. Each entry
 * holds the shown value (from) and the server value (to). unmapValue finds a shown value by key;
 * remapValue scans the entries in key order for a matching server value. loadTransform and
 * saveTransform move the table to and from the message's pairs.
 */
#include "client/ParameterDescriptorTableRemapping.h"

#include "API/Client/ParameterDescriptorRemapping.pb.h"

namespace Lumerant
{

ValueVariant ParameterDescriptorTableRemapping::remapValue (ParameterDescriptor&, const ValueVariant& serverValue)
{
    // With no table, values pass through unchanged in both directions.
    if (transformTable.empty())
        return serverValue;

    for (const auto& [key, entry] : transformTable)
        if (entry.to.equals (serverValue))
            return entry.from;

    // A server value that no entry holds falls back to the shown value of the smallest key, not to
    // itself: with table {1→10, 2→20}, server value 30 gives shown 1.
    return transformTable.begin()->second.from;
}

ValueVariant ParameterDescriptorTableRemapping::unmapValue (ParameterDescriptor&, const ValueVariant& shownValue)
{
    // Only the int32 reading is used, so a shown value of any other kind reads as 0 and finds the
    // entry keyed 0 if one exists; on a miss the value passes through unchanged.
    const auto found = transformTable.find (shownValue.getInt32());
    return found != transformTable.end() ? found->second.to : shownValue;
}

ValueVariant ParameterDescriptorTableRemapping::transformValue (ParameterDescriptor& server, const ValueVariant& value, bool toShown)
{
    // Neither direction uses the server descriptor here.
    return toShown ? remapValue (server, value) : unmapValue (server, value);
}

int ParameterDescriptorTableRemapping::getTransformType() const
{
    return VeskProtocolMessage::TRANSFORM_TABLE;
}

void ParameterDescriptorTableRemapping::loadTransform (const VeskProtocolMessage::ParameterDescriptorRemapping& message)
{
    transformTable.clear();

    for (const auto& pair : message.transform_table())
    {
        ValueVariant from;
        from.fromMessage (pair.from());
        ValueVariant to;
        to.fromMessage (pair.to());

        // A later pair with the same reading replaces the server value and
        // keeps the first shown value.
        auto [position, inserted] = transformTable.try_emplace (from.getInt32(), Entry { from, to });
        if (! inserted)
            position->second.to = to;
    }
}

void ParameterDescriptorTableRemapping::saveTransform (VeskProtocolMessage::ParameterDescriptorRemapping& message) const
{
    // Pairs are written in ascending key order, one per entry, so pairs that shared a key in the
    // loaded message come back as a single pair.
    for (const auto& [key, entry] : transformTable)
    {
        auto* const pair = message.add_transform_table();
        entry.from.toMessage (pair->mutable_from());
        entry.to.toMessage (pair->mutable_to());
    }
}

} // namespace Lumerant
