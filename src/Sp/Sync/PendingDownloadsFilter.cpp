#include "Sync/PendingDownloadsFilter.h"

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "Rpc/SoapNames.h"
#include "Sync/SaxAttributeList.h"
#include "Xml/MsxmlGuids.h"

namespace Korvex::Sync {

HRESULT PendingDownloadsFilter::BeforeEndElement(const wchar_t *localName, int cchLocalName)
{
    if (m_bInserted || !Next() || !Named(localName, cchLocalName, L"SyncResponse")) {
        return S_OK;
    }
    m_bInserted = true;
    const wchar_t *ns = Rpc::SoapNames::kMailNs;
    const int nsLength = static_cast<int>(wcslen(ns));
    for (long id : m_ids) {
        SaxAttributeList attributes({{L"id", std::to_wstring(static_cast<ULONG>(id))}, {L"pd", L"1"}});
        HRESULT hr = Next()->startElement(ns, nsLength, L"m", 1, L"m", 1, &attributes);
        if (SUCCEEDED(hr)) {
            hr = Next()->endElement(ns, nsLength, L"m", 1, L"m", 1);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

}  // namespace Korvex::Sync
