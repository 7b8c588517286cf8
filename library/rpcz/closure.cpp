#include "library/rpcz/closure.h"

namespace rpcz {

closure::~closure() = default;

}  // namespace rpcz
