// The envelope of a message from its header block: subject, senders, reply list, dates, ids,
// importance and the recipient rows.
#pragma once

#include "AddressEntries.h"
#include "PropList.h"

#include "mimepp/Headers.h"

#include <windows.h>
#include <mapix.h>

#include <string>
#include <utility>
#include <vector>

namespace KvxConvSess {

class Envelope {
public:
    Envelope(const AddressEntries &entries, ULONG flags) : m_entries(entries), m_flags(flags) {}

    // The envelope properties of the header block into props.
    void Read(mimepp::Headers &headers, PropList &props) const;
    // The recipients of To, Cc and (with CCSF_INCLUDE_BCC) Bcc into the message.
    void WriteRecipients(mimepp::Headers &headers, IMessage *message) const;

    // "RE: " and "hello" of "RE: hello"; no prefix when the subject has none.
    static std::pair<std::wstring, std::wstring> SplitSubject(const std::wstring &subject);
    static std::vector<SmtpAddress> Addresses(const mimepp::FieldBody &list);
    // Seconds since 1970 as a FILETIME.
    static FILETIME FileTimeOf(long long unixTime);

private:
    void Sender(const SmtpAddress &address, ULONG nameTag, ULONG typeTag, ULONG addressTag, ULONG idTag,
                ULONG keyTag, PropList &props) const;

    const AddressEntries &m_entries;
    ULONG m_flags;
};

}  // namespace KvxConvSess
