#pragma once

#include <cstdint>
#include <functional>

namespace Lumerant
{
namespace CommonProduct
{

/** Randomises a part of the current sound, chosen by a target number whose
    meaning belongs to the product. */
class RandomizerBase
{
public:
    virtual ~RandomizerBase() = default;

    /** onDone, when set, runs once on the calling thread after the attempt,
        whether it succeeded or not. */
    virtual void randomizeTarget (std::int32_t target, std::int32_t layerIndex, float fxModKnobValuesScalePercent,
                                  float modulationIntensitiesScalePercent, bool randomizeFxEnables,
                                  float speedScalePercent, std::function<void()> onDone) = 0;
};

} // namespace CommonProduct
} // namespace Lumerant
