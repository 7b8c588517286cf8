#pragma once

#include "client/ParameterDescriptor.h"

#include <memory>
#include <string>
#include <vector>

namespace Lumerant
{

/**
 * A descriptor held in memory and loaded from a descriptor message. It
 * answers its stored fields and keeps the base behaviour for the rest, so it
 * accepts every value and lists every integer of its range as valid. Its
 * fields are not guarded: loading while others read is the caller's concern.
 */
class ParameterDescriptorStorage : public ParameterDescriptor
{
public:
    ParameterDescriptorStorage() = default;
    ~ParameterDescriptorStorage() override;

    ValueVariant getMinValue() override;
    ValueVariant getMaxValue() override;
    std::int32_t getMinIntValue() override;
    std::int32_t getMaxIntValue() override;
    bool allowsUndo() override;
    ParameterType getType() override;
    bool canModulate() override;
    ParameterControlTaper* getControlTaper() override;
    ValueVariant convertTextToValue (const std::string& text) override;
    std::string convertValueToText (const ValueVariant& value) override;
    std::int32_t getMaxTextLength() override;
    std::string getUnitText() override;
    std::int32_t getNumValueGroupNames() override;
    const char* getValueGroupName (std::int32_t index) override;

    // An absent minimum or maximum loads as the null value; an absent taper,
    // or one of no piecewise-linear kind, keeps the present taper.
    virtual void loadFromMessage (const VeskProtocolMessage::ParameterDescriptor& message);

private:
    ParameterType type = ParameterType::NumericInteger;
    ValueVariant minimum { std::int32_t { 0 } };
    ValueVariant maximum { std::int32_t { 0 } };
    std::int32_t maxTextLength = 0;
    bool modulates = false;
    bool undoable = false;
    std::string unitText;
    std::string nameText; // the base's name points here after a load
    std::vector<std::string> valueGroupNames;
    std::shared_ptr<ParameterControlTaper> controlTaper;
};

} // namespace Lumerant
