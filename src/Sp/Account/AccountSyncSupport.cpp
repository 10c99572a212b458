#include "Account/AccountSyncSupport.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <comutil.h>

#include "Base/TimeUtil.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Rpc/Dom.h"
#include "ScopedBSTR.h"
#include "ScopedBuffer.h"

namespace Korvex::Sync::AccountSync {

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Account\\AccountSyncSupport.cpp";
constexpr const wchar_t *kProductKey = L"Software\\Korvex";
constexpr ULONGLONG kTicksPerMinute = 600000000ULL;

HRESULT SetBool(IXMLDOMDocument2 *document, const wchar_t *name, bool on)
{
    VARIANT value{};
    value.vt = VT_BOOL;
    value.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
    Util::ScopedBSTR property(SysAllocString(name));
    return property ? document->setProperty(property.Get(), value) : E_OUTOFMEMORY;
}

}  // namespace

DWORD ResyncMinutes()
{
    const wchar_t *function = L"Korvex::Sync::AccountSync::ResyncMinutes";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return kDefaultResyncMinutes;
    }
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof(value);
    const LONG status = RegQueryValueExW(key, L"PrefsResync", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND) {
        return kDefaultResyncMinutes;
    }
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) {
        Warning(kSource, function, __LINE__)(L"PrefsResync is no DWORD; %u minutes are used",
                                             static_cast<unsigned>(kDefaultResyncMinutes));
        return kDefaultResyncMinutes;
    }
    return value;
}

bool IsResyncDue(IMsgStore *store, Mapi::NamedProps::PropIdx stamp, const wchar_t *function)
{
    const DWORD minutes = ResyncMinutes();
    if (minutes == 0) {
        Comment()(L"interval = 0 minutes: never refreshed");
        return false;
    }
    Comment()(L"interval = %d minutes", static_cast<int>(minutes));
    Mapi::NamedProps *names = store ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store) : nullptr;
    if (!names) {
        Error(kSource, function, __LINE__)(L"could not init name props...");
        return false;
    }
    const ULONG tag = NAMED_PROP(stamp, PT_SYSTIME, names);
    Util::ScopedBuffer<SPropValue> value;
    if (FAILED(HrGetOneProp(store, tag, value.Out())) || !value || value->ulPropTag != tag) {
        Comment()(L"returning TRUE");
        return true;
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG elapsed = Util::FileTimeToInt64(now) - Util::FileTimeToInt64(value->Value.ft);
    const bool due = elapsed > static_cast<ULONGLONG>(minutes) * kTicksPerMinute;
    Comment()(due ? L"returning TRUE" : L"returning FALSE");
    return due;
}

HRESULT StampNow(IMsgStore *store, Mapi::NamedProps::PropIdx stamp)
{
    Mapi::NamedProps *names = store ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store) : nullptr;
    if (!names) {
        return E_FAIL;
    }
    SPropValue value{};
    value.ulPropTag = NAMED_PROP(stamp, PT_SYSTIME, names);
    GetSystemTimeAsFileTime(&value.Value.ft);
    HRESULT hr = store->SetProps(1, &value, nullptr);
    if (SUCCEEDED(hr)) {
        hr = store->SaveChanges(KEEP_OPEN_READWRITE);
    }
    return hr;
}

HRESULT LoadDocument(const std::wstring &text, Util::ScopedInterface<IXMLDOMDocument2> &document)
{
    const wchar_t *function = L"Korvex::Sync::AccountSync::LoadDocument";
    document.Reset();
    IXMLDOMDocument2 *made = nullptr;
    HRESULT hr = Rpc::Dom::CreateDocument(&made);
    if (FAILED(hr) || !made) {
        Error(kSource, function, __LINE__)(L"could not create an XML document: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    document.Attach(made);
    // What the store keeps came from the server: no DTD, no entity or resource from outside.
    SetBool(made, L"ProhibitDTD", true);
    made->put_validateOnParse(VARIANT_FALSE);
    made->put_resolveExternals(VARIANT_FALSE);
    made->put_async(VARIANT_FALSE);
    Util::ScopedBSTR xml(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
    if (!xml) {
        return E_OUTOFMEMORY;
    }
    VARIANT_BOOL loaded = VARIANT_FALSE;
    hr = made->loadXML(xml.Get(), &loaded);
    if (FAILED(hr) || loaded != VARIANT_TRUE) {
        Error(kSource, function, __LINE__)(L"the XML text does not load (%u characters)",
                                           static_cast<unsigned>(text.size()));
        document.Reset();
        return E_FAIL;
    }
    // Where the parser does not honour the property, a document type is refused here.
    Util::ScopedInterface<IXMLDOMDocumentType> type;
    if (SUCCEEDED(made->get_doctype(type.Out())) && type) {
        Error(kSource, function, __LINE__)(L"the XML text has a document type; it is refused");
        document.Reset();
        return E_FAIL;
    }
    hr = Rpc::Dom::SetSelection(made);
    if (FAILED(hr)) {
        document.Reset();
    }
    return hr;
}

bool Attribute(IXMLDOMNode *node, const wchar_t *name, std::wstring &value)
{
    Util::ScopedInterface<IXMLDOMElement> element;
    if (!node || FAILED(node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void **>(element.Out()))) ||
        !element) {
        return false;
    }
    VARIANT text;
    VariantInit(&text);
    Util::ScopedBSTR attribute(SysAllocString(name));
    const bool found = attribute && element->getAttribute(attribute.Get(), &text) == S_OK && text.vt == VT_BSTR;
    if (found) {
        value.assign(text.bstrVal ? text.bstrVal : L"", text.bstrVal ? SysStringLen(text.bstrVal) : 0);
    }
    VariantClear(&text);
    return found;
}

bool NodeText(IXMLDOMNode *node, std::wstring &text)
{
    BSTR raw = nullptr;
    if (!node || FAILED(node->get_text(&raw))) {
        return false;
    }
    Util::ScopedBSTR held(raw);
    text.assign(raw ? raw : L"", raw ? SysStringLen(raw) : 0);
    return true;
}

}  // namespace Korvex::Sync::AccountSync
