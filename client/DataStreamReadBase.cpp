/*
 * Supplies the out-of-line destructor and a close that does nothing unless overridden.
 */
#include "client/DataStreamReadBase.h"

namespace Lumerant
{

DataStreamReadBase::~DataStreamReadBase() = default;

void DataStreamReadBase::close()
{
}

} // namespace Lumerant
