// Waits on a waitset (blocking when block is "1") until an account of the set changes after its
// token, or the server's time-out; the answer (a plain Response) lists the changed accounts.
// Accounts join, change their token or leave the set with the operations below; all accounts of
// one operation share one add, update or remove element.
//   WaitSetRequest wait(id, L"0", L"all", FALSE, L"1");
//   wait.InsertAddNode(accountId, L"all", token);
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API WaitSetRequest : public Request {
public:
    WaitSetRequest(const wchar_t *waitSetId, const wchar_t *seq, const wchar_t *defTypes, int admin,
                   const wchar_t *block);

    // E_INVALIDARG without an account id (InsertUpdateNode also without a token); S_FALSE when
    // the request has no call element.
    HRESULT InsertAddNode(const wchar_t *accountId, const wchar_t *types, const wchar_t *token);
    HRESULT InsertUpdateNode(const wchar_t *accountId, const wchar_t *types, const wchar_t *token);
    HRESULT InsertRemoveNode(const wchar_t *accountId);

    int Admin() const { return m_bAdmin; }

private:
    static HRESULT PeformOperationOnAccount(IXMLDOMDocument2 *document, const wchar_t *accountId,
                                            const wchar_t *operationName, int admin, const wchar_t *types,
                                            const wchar_t *token);

    int m_bAdmin = 0;
};

}  // namespace Korvex::Rpc
