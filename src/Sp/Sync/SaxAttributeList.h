// The attributes of an element a filter adds or replays: a list of names and values that lives as
// long as its owner (its reference count is not kept). Values are CDATA.
//   SaxAttributeList attributes({{L"id", L"7"}, {L"pd", L"1"}});
//   next->startElement(ns, nsLength, L"m", 1, L"m", 1, &attributes);
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <cwchar>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace Korvex::Sync {

class SaxAttributeList : public ISAXAttributes {
public:
    struct Attribute {
        std::wstring uri;
        std::wstring localName;
        std::wstring qName;
        std::wstring value;
    };

    // Unqualified names.
    SaxAttributeList(std::initializer_list<std::pair<const wchar_t *, std::wstring>> pairs)
    {
        for (const auto &pair : pairs) {
            m_items.push_back({L"", pair.first, pair.first, pair.second});
        }
    }
    explicit SaxAttributeList(std::vector<Attribute> items) : m_items(std::move(items)) {}
    // A copy of the reader's attributes of one callback.
    static std::vector<Attribute> Copy(ISAXAttributes *attributes)
    {
        std::vector<Attribute> out;
        int count = 0;
        if (!attributes || FAILED(attributes->getLength(&count))) {
            return out;
        }
        for (int i = 0; i < count; ++i) {
            const wchar_t *uri = nullptr;
            const wchar_t *local = nullptr;
            const wchar_t *qName = nullptr;
            const wchar_t *value = nullptr;
            int uriLength = 0;
            int localLength = 0;
            int qLength = 0;
            int valueLength = 0;
            if (FAILED(attributes->getName(i, &uri, &uriLength, &local, &localLength, &qName, &qLength)) ||
                FAILED(attributes->getValue(i, &value, &valueLength))) {
                continue;
            }
            out.push_back({Text(uri, uriLength), Text(local, localLength), Text(qName, qLength),
                           Text(value, valueLength)});
        }
        return out;
    }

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
    // Lives as long as its owner, for one callback.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE getLength(int *length) override
    {
        if (!length) {
            return E_POINTER;
        }
        *length = static_cast<int>(m_items.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE getURI(int index, const wchar_t **uri, int *length) override
    {
        return Text(index, Valid(index) ? m_items[index].uri.c_str() : nullptr, uri, length);
    }
    HRESULT STDMETHODCALLTYPE getLocalName(int index, const wchar_t **name, int *length) override
    {
        return Text(index, Valid(index) ? m_items[index].localName.c_str() : nullptr, name, length);
    }
    HRESULT STDMETHODCALLTYPE getQName(int index, const wchar_t **name, int *length) override
    {
        return Text(index, Valid(index) ? m_items[index].qName.c_str() : nullptr, name, length);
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
        return IndexOf(name, nameLength, index, false);
    }
    HRESULT STDMETHODCALLTYPE getIndexFromQName(const wchar_t *name, int nameLength, int *index) override
    {
        return IndexOf(name, nameLength, index, true);
    }
    HRESULT STDMETHODCALLTYPE getType(int index, const wchar_t **type, int *length) override
    {
        return Text(index, Valid(index) ? L"CDATA" : nullptr, type, length);
    }
    HRESULT STDMETHODCALLTYPE getTypeFromName(const wchar_t *, int, const wchar_t *name, int nameLength,
                                              const wchar_t **type, int *length) override
    {
        int index = -1;
        return SUCCEEDED(IndexOf(name, nameLength, &index, false)) ? getType(index, type, length) : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE getTypeFromQName(const wchar_t *name, int nameLength, const wchar_t **type,
                                               int *length) override
    {
        int index = -1;
        return SUCCEEDED(IndexOf(name, nameLength, &index, true)) ? getType(index, type, length) : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE getValue(int index, const wchar_t **value, int *length) override
    {
        return Text(index, Valid(index) ? m_items[index].value.c_str() : nullptr, value, length);
    }
    HRESULT STDMETHODCALLTYPE getValueFromName(const wchar_t *, int, const wchar_t *name, int nameLength,
                                               const wchar_t **value, int *length) override
    {
        int index = -1;
        return SUCCEEDED(IndexOf(name, nameLength, &index, false)) ? getValue(index, value, length) : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE getValueFromQName(const wchar_t *name, int nameLength, const wchar_t **value,
                                                int *length) override
    {
        int index = -1;
        return SUCCEEDED(IndexOf(name, nameLength, &index, true)) ? getValue(index, value, length) : E_INVALIDARG;
    }

private:
    static std::wstring Text(const wchar_t *text, int length)
    {
        return text && length > 0 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
    }
    bool Valid(int index) const { return index >= 0 && static_cast<size_t>(index) < m_items.size(); }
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
    HRESULT IndexOf(const wchar_t *name, int nameLength, int *index, bool qualified) const
    {
        if (!name || !index) {
            return E_POINTER;
        }
        const std::wstring wanted(name, static_cast<size_t>(nameLength > 0 ? nameLength : 0));
        for (size_t i = 0; i < m_items.size(); ++i) {
            if ((qualified ? m_items[i].qName : m_items[i].localName) == wanted) {
                *index = static_cast<int>(i);
                return S_OK;
            }
        }
        return E_INVALIDARG;
    }

    std::vector<Attribute> m_items;
};

}  // namespace Korvex::Sync
