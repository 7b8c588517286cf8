#pragma once

#include "Products/Common/Applications/Source/CachedGlyphLabel.h"
#include "Products/Common/Applications/Source/CopyableComponentBase.h"

namespace Lumerant::Common
{
extern template class CopyableComponentBase<CachedGlyphLabel>;

/** A cached-glyph label whose right-click menu copies and pastes the
    settings of its owner's instrument object. */
class CopyableCachedGlyphLabel : public CopyableComponentBase<CachedGlyphLabel>
{
public:
    using CopyableComponentBase<CachedGlyphLabel>::CopyableComponentBase;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CopyableCachedGlyphLabel)
};
}
