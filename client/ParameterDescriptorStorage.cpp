/*
 * Answers descriptor queries from fields that loadFromMessage copies out of a descriptor message:
 * name, range, flags, unit, type, text length, taper and value-group names. Text conversion is not
 * stored, so any text reads as the int32 zero and any value writes as empty text. The base's name
 * pointer points into a string owned here, so the two are set together.
 */
#include "client/ParameterDescriptorStorage.h"

#include "client/ParameterControlTaper.h"
#include "client/ParameterTypeStorageConverter.h"

#include "Parameter/ParameterDescriptor.pb.h"

#include <algorithm>
#include <limits>

namespace Lumerant
{

ParameterDescriptorStorage::~ParameterDescriptorStorage()
{
    // The base destructor still tells listeners; the name must stay readable.
    name = "";
}

ValueVariant ParameterDescriptorStorage::getMinValue()                  { return minimum; }
ValueVariant ParameterDescriptorStorage::getMaxValue()                  { return maximum; }
std::int32_t ParameterDescriptorStorage::getMinIntValue()               { return minimum.getInt32(); }
std::int32_t ParameterDescriptorStorage::getMaxIntValue()               { return maximum.getInt32(); }
bool ParameterDescriptorStorage::allowsUndo()                           { return undoable; }
ParameterDescriptor::ParameterType ParameterDescriptorStorage::getType() { return type; }
bool ParameterDescriptorStorage::canModulate()                          { return modulates; }
ParameterControlTaper* ParameterDescriptorStorage::getControlTaper()    { return controlTaper.get(); }
ValueVariant ParameterDescriptorStorage::convertTextToValue (const std::string&) { return ValueVariant (std::int32_t { 0 }); }
std::string ParameterDescriptorStorage::convertValueToText (const ValueVariant&) { return {}; }
std::int32_t ParameterDescriptorStorage::getMaxTextLength()             { return maxTextLength; }
std::string ParameterDescriptorStorage::getUnitText()                   { return unitText; }

std::int32_t ParameterDescriptorStorage::getNumValueGroupNames()
{
    // Clamps the count to the int32 maximum, so a larger list never turns into a negative count.
    constexpr std::size_t largest = static_cast<std::size_t> (std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t> (std::min (valueGroupNames.size(), largest));
}

const char* ParameterDescriptorStorage::getValueGroupName (std::int32_t index)
{
    // Negative or too-large indexes return the empty text, which keeps the base's rule that the
    // result is never null.
    if (index < 0 || static_cast<std::size_t> (index) >= valueGroupNames.size())
        return "";
    return valueGroupNames[static_cast<std::size_t> (index)].c_str();
}

void ParameterDescriptorStorage::loadFromMessage (const VeskProtocolMessage::ParameterDescriptor& message)
{
    nameText = message.name();
    // The pointer is taken only after nameText is assigned, because the assignment may reallocate
    // the buffer; each later load points it again the same way.
    name = nameText.c_str();

    // Unset fields read as the default Value, which holds no case: null.
    minimum.fromMessage (message.min_value());
    maximum.fromMessage (message.max_value());
    modulates = message.can_modulate();
    undoable = message.allow_undo();
    unitText = message.unit_text();
    // The wire numbering of types differs from the client's, so the converter maps it onto the
    // local enumeration.
    type = ParameterTypeStorageConverter::getInstance().toLocal (message.type());
    maxTextLength = message.max_text_length();

    if (message.has_control_taper())
        if (auto taper = ParameterControlTaper::createFromMessage (message.control_taper()))
            controlTaper = std::move (taper);

    // assign replaces the whole list, so names from an earlier load do not linger.
    valueGroupNames.assign (message.value_group_name().begin(), message.value_group_name().end());
}

} // namespace Lumerant
