#include "Sync/PendingDownloadsFilter.h"

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "Rpc/SoapNames.h"
#include "Xml/MsxmlGuids.h"

namespace Korvex::Sync {

namespace {

// The attributes of one added element: unqualified names, CDATA values.
class AddedAttributes : public ISAXAttributes {
public:
    explicit AddedAttributes(std::vector<std::pair<std::wstring, std::wstring>> pairs) : m_pairs(std::move(pairs)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (!out) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_ISAXAttributes) {
            *out = static_cast<ISAXAttributes *>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the filter's stack for one callback.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE getLength(int *length) override
    {
        if (!length) {
            return E_POINTER;
        }
        *length = static_cast<int>(m_pairs.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE getURI(int index, const wchar_t **uri, int *length) override
    {
        return Text(index, L"", uri, length);
    }
    HRESULT STDMETHODCALLTYPE getLocalName(int index, const wchar_t **name, int *length) override
    {
        return Text(index, Valid(index) ? m_pairs[index].first.c_str() : nullptr, name, length);
    }
    HRESULT STDMETHODCALLTYPE getQName(int index, const wchar_t **name, int *length) override
    {
        return getLocalName(index, name, length);
    }
    HRESULT STDMETHODCALLTYPE getName(int index, const wchar_t **uri, int *uriLength, const wchar_t **localName,
                                      int *localLength, const wchar_t **qName, int *qLength) override
    {
        HRESULT hr = getURI(index, uri, uriLength);
        if (SUCCEEDED(hr)) {
            hr = getLocalName(index, localName, localLength);
        }
        if (SUCCEEDED(hr)) {
            hr = getQName(index, qName, qLength);
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE getIndexFromName(const wchar_t *, int, const wchar_t *name, int nameLength,
                                               int *index) override
    {
        return IndexOf(name, nameLength, index);
    }
    HRESULT STDMETHODCALLTYPE getIndexFromQName(const wchar_t *name, int nameLength, int *index) override
    {
        return IndexOf(name, nameLength, index);
    }
    HRESULT STDMETHODCALLTYPE getType(int index, const wchar_t **type, int *length) override
    {
        return Text(index, Valid(index) ? L"CDATA" : nullptr, type, length);
    }
    HRESULT STDMETHODCALLTYPE getTypeFromName(const wchar_t *, int, const wchar_t *name, int nameLength,
                                              const wchar_t **type, int *length) override
    {
        int index = -1;
        return SUCCEEDED(IndexOf(name, nameLength, &index)) ? getType(index, type, length) : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE getTypeFromQName(const wchar_t *name, int nameLength, const wchar_t **type,
                                               int *length) override
    {
        return getTypeFromName(nullptr, 0, name, nameLength, type, length);
    }
    HRESULT STDMETHODCALLTYPE getValue(int index, const wchar_t **value, int *length) override
    {
        return Text(index, Valid(index) ? m_pairs[index].second.c_str() : nullptr, value, length);
    }
    HRESULT STDMETHODCALLTYPE getValueFromName(const wchar_t *, int, const wchar_t *name, int nameLength,
                                               const wchar_t **value, int *length) override
    {
        int index = -1;
        return SUCCEEDED(IndexOf(name, nameLength, &index)) ? getValue(index, value, length) : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE getValueFromQName(const wchar_t *name, int nameLength, const wchar_t **value,
                                                int *length) override
    {
        return getValueFromName(nullptr, 0, name, nameLength, value, length);
    }

private:
    bool Valid(int index) const { return index >= 0 && static_cast<size_t>(index) < m_pairs.size(); }
    HRESULT Text(int index, const wchar_t *text, const wchar_t **out, int *length) const
    {
        if (!out || !length) {
            return E_POINTER;
        }
        if (!Valid(index) || !text) {
            return E_INVALIDARG;
        }
        *out = text;
        *length = static_cast<int>(wcslen(text));
        return S_OK;
    }
    HRESULT IndexOf(const wchar_t *name, int nameLength, int *index) const
    {
        if (!name || !index) {
            return E_POINTER;
        }
        const std::wstring wanted(name, static_cast<size_t>(nameLength > 0 ? nameLength : 0));
        for (size_t i = 0; i < m_pairs.size(); ++i) {
            if (m_pairs[i].first == wanted) {
                *index = static_cast<int>(i);
                return S_OK;
            }
        }
        return E_INVALIDARG;
    }

    std::vector<std::pair<std::wstring, std::wstring>> m_pairs;
};

}  // namespace

HRESULT PendingDownloadsFilter::BeforeEndElement(const wchar_t *localName, int cchLocalName)
{
    if (m_bInserted || !Next() || !Named(localName, cchLocalName, L"SyncResponse")) {
        return S_OK;
    }
    m_bInserted = true;
    const wchar_t *ns = Rpc::SoapNames::kMailNs;
    const int nsLength = static_cast<int>(wcslen(ns));
    for (long id : m_ids) {
        AddedAttributes attributes({{L"id", std::to_wstring(static_cast<ULONG>(id))}, {L"pd", L"1"}});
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
