/*
 * Provides the fallback descriptor named "Dummy": getInstance keeps one instance inside a
 * function-local NeverDestroyed, and the three overrides ignore their argument, giving integer
 * type, int32 zero for any text and empty text for any value.
 */
#include "client/DummyParameterDescriptor.h"

#include "client/NeverDestroyed.h"

namespace Lumerant
{

DummyParameterDescriptor::DummyParameterDescriptor()
{
    name = "Dummy";
}

DummyParameterDescriptor::~DummyParameterDescriptor() = default;

DummyParameterDescriptor& DummyParameterDescriptor::getInstance()
{
    static NeverDestroyed<DummyParameterDescriptor> instance;
    return instance.value;
}

ParameterDescriptor::ParameterType DummyParameterDescriptor::getType()            { return ParameterType::NumericInteger; }
ValueVariant DummyParameterDescriptor::convertTextToValue (const std::string&)     { return ValueVariant (std::int32_t { 0 }); }
std::string DummyParameterDescriptor::convertValueToText (const ValueVariant&)     { return {}; }

} // namespace Lumerant
