#pragma once

#include "client/ParameterDescriptor.h"

namespace Lumerant
{

template <typename T> union NeverDestroyed;

/**
 * The one descriptor with all defaults, named "Dummy", that objects without
 * a descriptor report: integer type, range 0 to 0, every value to the empty
 * text and every text to int32 0.
 */
class DummyParameterDescriptor final : public ParameterDescriptor
{
public:
    /** The process-wide instance. It is never destroyed, so objects torn
        down late at exit may still name it. */
    static DummyParameterDescriptor& getInstance();

    ParameterType getType() override;
    ValueVariant convertTextToValue (const std::string& text) override;
    std::string convertValueToText (const ValueVariant& value) override;

private:
    friend union NeverDestroyed<DummyParameterDescriptor>;

    DummyParameterDescriptor();
    ~DummyParameterDescriptor() override;
};

} // namespace Lumerant
