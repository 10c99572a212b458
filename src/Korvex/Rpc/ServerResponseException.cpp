#include "Rpc/ServerResponseException.h"

namespace Korvex::Rpc {

ServerResponseException::~ServerResponseException() = default;

}  // namespace Korvex::Rpc
