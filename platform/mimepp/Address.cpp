// The common base of mailboxes and groups.
#include "mimepp/Address.h"

namespace mimepp {

Address::Address() = default;
Address::Address(const Address &other) = default;
Address::~Address() = default;

}  // namespace mimepp
