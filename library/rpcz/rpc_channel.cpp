/*
 * Gives the abstract channel its out-of-line virtual destructor.
 */
#include "library/rpcz/rpc_channel.h"

namespace rpcz {

rpc_channel::~rpc_channel() = default;

}  // namespace rpcz
