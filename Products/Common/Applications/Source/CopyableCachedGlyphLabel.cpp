/*
 * Compiles CopyableComponentBase for CachedGlyphLabel once, matching the header's extern template.
 */
#include "Products/Common/Applications/Source/CopyableCachedGlyphLabel.h"

namespace Lumerant::Common
{
template class CopyableComponentBase<CachedGlyphLabel>;
}
