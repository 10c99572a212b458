// Supplies the contents of a signature to send: the number of entries and, for each index from 0
// to GetCount() - 1, its texts. The strings belong to the provider.
#pragma once

namespace Korvex::Rpc {

class SignatureProvider {
public:
    virtual int GetCount() = 0;
    // Two further texts the signature synchroniser keeps per entry; no call reads them.
    virtual const wchar_t *GetFirstExtra(int index) = 0;
    virtual const wchar_t *GetSecondExtra(int index) = 0;
    // "text/plain" or "text/html".
    virtual const wchar_t *GetContentType(int index) = 0;
    virtual const wchar_t *GetPlainText(int index) = 0;
    virtual const wchar_t *GetHtmlText(int index) = 0;

protected:
    ~SignatureProvider() = default;
};

}  // namespace Korvex::Rpc
