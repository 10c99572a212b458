#include "Requests/ModifyWhiteBlackListRequest.h"

#include "Requests/WhiteBlackListProvider.h"
#include "Rpc/Dom.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

using Util::ScopedInterface;

ModifyWhiteBlackListRequest::ModifyWhiteBlackListRequest(WhiteBlackListProvider *provider)
    : WhiteBlackListRequestBase(L"ModifyWhiteBlackListRequest")
{
    const int count = provider ? provider->GetCount() : 0;
    if (count <= 0) {
        return;
    }
    ScopedInterface<IXMLDOMElement> call(FindCallElement(L"ModifyWhiteBlackListRequest"));
    ScopedInterface<IXMLDOMElement> list;
    if (!call || FAILED(Dom::CreateElement(GetDocument(), provider->IsWhiteList() ? L"whiteList" : L"blackList",
                                           list.Out())) ||
        FAILED(Dom::AppendChild(call.Get(), list.Get()))) {
        return;
    }
    // Removals first, then additions.
    for (const int wanted : {0, 1}) {
        for (int i = 0; i < count; ++i) {
            const wchar_t *address = nullptr;
            int add = 0;
            provider->GetEntry(i, address, add);
            if (address && (add ? 1 : 0) == wanted) {
                Dom::AppendOwned(list.Get(), Dom::NewTextElement(GetDocument(), L"addr", address, L"op",
                                                                 wanted ? L"+" : L"-"));
            }
        }
    }
}

}  // namespace Korvex::Rpc
