// An element of an address list: a mailbox or a group.
#pragma once

#include "mimepp/FieldBody.h"

namespace mimepp {

class MIMEPP_API Address : public FieldBody {
public:
    ~Address() override;
    virtual bool isGroup() const = 0;

protected:
    Address();
    Address(const Address &other);
};

}  // namespace mimepp
