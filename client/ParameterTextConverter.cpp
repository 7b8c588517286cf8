/*
 * Gives the text converter interface its out-of-line destructor and the defaults of the reserved
 * hooks.
 */
#include "client/ParameterTextConverter.h"

namespace Lumerant
{

ParameterTextConverter::~ParameterTextConverter() = default;

int ParameterTextConverter::reservedQuery() const          { return 0; }
std::string ParameterTextConverter::reservedText() const   { return {}; }

} // namespace Lumerant
