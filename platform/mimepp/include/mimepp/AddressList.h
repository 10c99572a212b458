// A list of addresses (To, Cc, Bcc, Reply-To): mailboxes and groups.
#pragma once

#include <memory>
#include <vector>

#include "mimepp/Address.h"
#include "mimepp/FieldBody.h"

namespace mimepp {

class MIMEPP_API AddressList : public FieldBody {
public:
    AddressList();
    AddressList(const AddressList &other);
    ~AddressList() override;
    std::unique_ptr<FieldBody> clone() const override;

    size_t numAddresses() const { return m_addresses.size(); }
    // index < numAddresses(); a Mailbox or a Group (isGroup()).
    Address &addressAt(size_t index) { return *m_addresses[index]; }
    const Address &addressAt(size_t index) const { return *m_addresses[index]; }
    void addAddress(std::unique_ptr<Address> address);
    std::unique_ptr<Address> removeAddressAt(size_t index);

    void parse() override;
    // The addresses joined by ", " (unchanged ones as they were written).
    void assemble() override;

private:
    std::vector<std::unique_ptr<Address>> m_addresses;
};

}  // namespace mimepp
