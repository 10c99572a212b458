// Writes one section of the mailbox's metadata: one a pair per attribute, its key in lower-case
// hex ("%x") as n and its text as the value, in ascending key order. Pairs too large to send
// plainly go as one pair "compressed": the hex of the deflated meta element, flushed but not
// finished. Posted to the bare SOAP path.
//   SetMailboxMetadataRequest request(L"kwc:besconfig", &attributes);
//   if (request.IsBuilt()) connection.SendRequestSynchronousKC(request, &answer, ...);
// A section whose compressed form cannot be made (its text over 200000 bytes, or a deflated form
// that does not fit the stream's buffer) is not built: the body holds no call, so nothing that
// would overwrite the server's copy with a partial value can be sent.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <string>

#include "Mapi/BESConfigAttributes.h"
#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API SetMailboxMetadataRequest : public Request {
public:
    // The output buffer of the deflating stream, and so the largest text it takes.
    static constexpr ULONG kCompressBufferSize = 200000;
    // The pairs' size from which they go compressed.
    static constexpr int kCompressFrom = 32000;

    SetMailboxMetadataRequest(const wchar_t *section, const Mail::BESConfigAttributes *attributes);

    // False when the call could not be written (the connection refuses to send it).
    bool IsBuilt() const { return m_bBuilt; }

    // True when the pairs (each value's length plus 8) reach kCompressFrom.
    static bool IsCompressionNeeded(const Mail::BESConfigAttributes *attributes);
    // The lower-case hex of the element's XML in the ANSI code page, deflated at the default
    // level with a sync flush: a zlib header and the data up to the flush marker. Empty for a null
    // element, a text over kCompressBufferSize bytes or output that does not fit the buffer.
    static std::wstring Compress(IXMLDOMNode *element);

protected:
    // An a element with n = the key as "%x" and the value as its text.
    HRESULT AddPair(IXMLDOMElement *parent, const Mail::BESConfigAttributes::value_type &pair);
    HRESULT AddPair(IXMLDOMElement *parent, const wchar_t *name, const wchar_t *value);

private:
    bool m_bBuilt = false;
};

}  // namespace Korvex::Rpc
