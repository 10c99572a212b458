// Address lists.
#include "mimepp/AddressList.h"

#include "AddressParser.h"
#include "mimepp/Group.h"
#include "mimepp/Mailbox.h"

namespace mimepp {

AddressList::AddressList() = default;

AddressList::AddressList(const AddressList &other) : FieldBody(other)
{
    for (const auto &a : other.m_addresses) {
        std::unique_ptr<FieldBody> copy = a->clone();
        m_addresses.push_back(std::unique_ptr<Address>(static_cast<Address *>(copy.release())));
        m_addresses.back()->setParent(this);
    }
}

AddressList::~AddressList() = default;

std::unique_ptr<FieldBody> AddressList::clone() const
{
    return std::make_unique<AddressList>(*this);
}

void AddressList::addAddress(std::unique_ptr<Address> address)
{
    if (!address) {
        return;
    }
    address->setParent(this);
    m_addresses.push_back(std::move(address));
    setModified();
}

std::unique_ptr<Address> AddressList::removeAddressAt(size_t index)
{
    if (index >= m_addresses.size()) {
        return nullptr;
    }
    std::unique_ptr<Address> a = std::move(m_addresses[index]);
    m_addresses.erase(m_addresses.begin() + static_cast<std::ptrdiff_t>(index));
    a->setParent(nullptr);
    setModified();
    return a;
}

void AddressList::parse()
{
    m_addresses.clear();
    for (const AddressParser::Address &parsed : AddressParser::Parse(m_string)) {
        std::unique_ptr<Address> a;
        if (parsed.isGroup) {
            a = std::make_unique<Group>();
        } else {
            a = std::make_unique<Mailbox>();
        }
        a->setParent(this);
        loadChild(*a, m_string.substr(parsed.start, parsed.end - parsed.start), parsed.start);
        a->parse();
        m_addresses.push_back(std::move(a));
    }
    markParsed();
}

void AddressList::assemble()
{
    if (!m_isModified) {
        return;
    }
    String text;
    for (auto &a : m_addresses) {
        a->assemble();
        if (!text.empty()) {
            text.append(", ");
        }
        text.append(a->getString());
    }
    m_string = fold(text);
    markParsed();
}

}  // namespace mimepp
