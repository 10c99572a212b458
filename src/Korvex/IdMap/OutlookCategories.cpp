#include "IdMap/OutlookCategories.h"

#include <mapiutil.h>

#include <vector>

#include "IdMap/DefaultStoreInbox.h"
#include "KorvexTrace.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "ScopedBSTR.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Threading/ThreadFlags.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\OutlookCategories.cpp";

using Util::ScopedBSTR;
using Util::ScopedBuffer;
using Util::ScopedInterface;
using namespace Util::LogBits;

const CLSID kDomDocumentClass = {0x2933bf90, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
const IID kDomDocument2Iid = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
const IID kStreamIid = {0x0000000c, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The list's namespace, bound to a prefix: unprefixed names would not match in a default namespace.
const wchar_t kListNamespace[] = L"CategoryList.xsd";
const wchar_t kSelectionNamespaces[] = L"xmlns:c='CategoryList.xsd'";
const wchar_t kRootQuery[] = L"/c:categories";
const wchar_t kCategoryQuery[] = L"c:category";


using UpdateAllMasterCatListMsgsFn = void(WINAPI *)(const BYTE *bytes, ULONG size, void *skip);

HRESULT SetDocumentProperty(IXMLDOMDocument2 *document, const wchar_t *name, const wchar_t *value)
{
    ScopedBSTR property(SysAllocString(name));
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(value);
    HRESULT hr = property && text.bstrVal ? document->setProperty(property.Get(), text) : E_OUTOFMEMORY;
    VariantClear(&text);
    return hr;
}

HRESULT Select(IXMLDOMNode *node, const wchar_t *query, IXMLDOMNode **found)
{
    ScopedBSTR text(SysAllocString(query));
    *found = nullptr;
    return text ? node->selectSingleNode(text.Get(), found) : E_OUTOFMEMORY;
}

// Reads the whole stream into a MAPI buffer.
HRESULT ReadWholeStream(IStream *stream, ScopedBuffer<BYTE> &bytes, ULONG &size)
{
    STATSTG stat{};
    HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) {
        return hr;
    }
    if (stat.cbSize.QuadPart > 0x7FFFFFFF) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    size = static_cast<ULONG>(stat.cbSize.QuadPart);
    BYTE *buffer = nullptr;
    if (FAILED(hr = Memory::AllocateBuffer(size ? size : 1, reinterpret_cast<void **>(&buffer)))) {
        return hr;
    }
    bytes.Attach(buffer);
    ULONG total = 0;
    while (total < size) {
        ULONG read = 0;
        hr = stream->Read(buffer + total, size - total, &read);
        if (FAILED(hr) || read == 0) {
            break;
        }
        total += read;
    }
    size = total;
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace

OutlookCategories::OutlookCategories(IMsgStore *store) : m_pStore(store) {}

OutlookCategories::~OutlookCategories()
{
    if (m_pMessage) {
        m_pMessage->Release();
    }
}

HRESULT OutlookCategories::GetMCLMsg(IMessage **message)
{
    if (!message) {
        return E_INVALIDARG;
    }
    *message = nullptr;
    HRESULT hr = OpenCategoriesMessage();
    if (SUCCEEDED(hr)) {
        *message = m_pMessage;
    }
    return hr;
}

HRESULT OutlookCategories::LoadDocument(IXMLDOMDocument2 **document, IXMLDOMNode **root)
{
    const wchar_t *function = L"Korvex::Mapi::OutlookCategories::LoadDocument";
    *document = nullptr;
    *root = nullptr;
    HRESULT hr = OpenCategoriesMessage();
    if (FAILED(hr)) {
        return hr;
    }
    ScopedInterface<IStream> stream;
    hr = m_pMessage->OpenProperty(PR_ROAMING_XMLSTREAM, &kStreamIid, STGM_READ, 0,
                                  reinterpret_cast<LPUNKNOWN *>(stream.Out()));
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"failed to open PR_ROAMING_XML_STREAM: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    ScopedInterface<IXMLDOMDocument2> made;
    hr = CoCreateInstance(kDomDocumentClass, nullptr, CLSCTX_INPROC_SERVER, kDomDocument2Iid,
                          reinterpret_cast<void **>(made.Out()));
    if (FAILED(hr) || !made) {
        KVX_RPC_ERROR(function)(L"failed to create the DOM document: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    made->put_async(VARIANT_FALSE);
    made->put_validateOnParse(VARIANT_FALSE);
    made->put_resolveExternals(VARIANT_FALSE);
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_UNKNOWN;
    source.punkVal = stream.Get();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    hr = made->load(source, &loaded);
    if (FAILED(hr) || loaded != VARIANT_TRUE) {
        KVX_RPC_ERROR(function)(L"failed to load the category list: 0x%x", static_cast<unsigned>(hr));
        return MAPI_E_INVALID_OBJECT;
    }
    if (FAILED(hr = SetDocumentProperty(made.Get(), L"SelectionLanguage", L"XPath")) ||
        FAILED(hr = SetDocumentProperty(made.Get(), L"SelectionNamespaces", kSelectionNamespaces))) {
        KVX_RPC_ERROR(function)(L"failed to set the selection: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    ScopedInterface<IXMLDOMNode> found;
    if (FAILED(Select(made.Get(), kRootQuery, found.Out())) || !found) {
        KVX_RPC_ERROR(function)(L"the category list has no root");
        return MAPI_E_INVALID_OBJECT;
    }
    *document = made.Get();
    made.m_pHeld = nullptr;
    *root = found.Get();
    found.m_pHeld = nullptr;
    return S_OK;
}

HRESULT OutlookCategories::Load()
{
    ScopedInterface<IXMLDOMDocument2> document;
    ScopedInterface<IXMLDOMNode> root;
    HRESULT hr = LoadDocument(document.Out(), root.Out());
    if (FAILED(hr)) {
        return hr;
    }
    m_categories.clear();
    m_byName.clear();
    m_byGuid.clear();
    ScopedBSTR query(SysAllocString(kCategoryQuery));
    ScopedInterface<IXMLDOMNodeList> nodes;
    if (!query || FAILED(hr = root->selectNodes(query.Get(), nodes.Out())) || !nodes) {
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    for (;;) {
        ScopedInterface<IXMLDOMNode> node;
        if (nodes->nextNode(node.Out()) != S_OK || !node) {
            break;
        }
        OutlookCategory category;
        if (SUCCEEDED(category.Load(node.Get()))) {
            Add(category);
        }
    }
    return S_OK;
}

HRESULT OutlookCategories::FindByGuid(IXMLDOMNode *root, const std::wstring &guid, IXMLDOMNode **found)
{
    *found = nullptr;
    ScopedBSTR query(SysAllocString(kCategoryQuery));
    ScopedInterface<IXMLDOMNodeList> nodes;
    HRESULT hr = query ? root->selectNodes(query.Get(), nodes.Out()) : E_OUTOFMEMORY;
    if (FAILED(hr) || !nodes) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    // Compared here, not in the query: the GUID is stored text and could change a query built of it.
    for (;;) {
        ScopedInterface<IXMLDOMNode> node;
        if (nodes->nextNode(node.Out()) != S_OK || !node) {
            return S_OK;
        }
        OutlookCategory category;
        if (SUCCEEDED(category.Load(node.Get())) && category.GetUid() == guid) {
            *found = node.Get();
            node.m_pHeld = nullptr;
            return S_OK;
        }
    }
}

HRESULT OutlookCategories::WriteStream(IXMLDOMDocument2 *document)
{
    const wchar_t *function = L"Korvex::Mapi::OutlookCategories::WriteStream";
    ScopedInterface<IStream> stream;
    HRESULT hr = m_pMessage->OpenProperty(PR_ROAMING_XMLSTREAM, &kStreamIid, STGM_READWRITE, MAPI_MODIFY,
                                          reinterpret_cast<LPUNKNOWN *>(stream.Out()));
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"failed to open PR_ROAMING_XML_STREAM for writing: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    ULARGE_INTEGER empty{};
    if (FAILED(hr = stream->SetSize(empty))) {
        KVX_RPC_ERROR(function)(L"SetSize failed: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    VARIANT target;
    VariantInit(&target);
    target.vt = VT_UNKNOWN;
    target.punkVal = stream.Get();
    if (FAILED(hr = document->save(target))) {
        KVX_RPC_ERROR(function)(L"failed to save the category list: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    if (FAILED(hr = stream->Commit(STGC_DEFAULT))) {
        KVX_RPC_ERROR(function)(L"Commit failed: 0x%x", static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT OutlookCategories::Save()
{
    const wchar_t *function = L"Korvex::Mapi::OutlookCategories::Save";
    ScopedInterface<IXMLDOMDocument2> document;
    ScopedInterface<IXMLDOMNode> root;
    HRESULT hr = LoadDocument(document.Out(), root.Out());
    if (FAILED(hr)) {
        return hr;
    }
    for (const OutlookCategory &category : m_categories) {
        if (!category.IsModified()) {
            continue;
        }
        ScopedInterface<IXMLDOMNode> element;
        if (FAILED(hr = FindByGuid(root.Get(), category.GetUid(), element.Out()))) {
            return hr;
        }
        if (!element) {
            // Made in the list's namespace, so that it serialises without xmlns="" and Outlook sees it.
            ScopedBSTR name(SysAllocString(L"category"));
            ScopedBSTR space(SysAllocString(kListNamespace));
            VARIANT type;
            VariantInit(&type);
            type.vt = VT_I4;
            type.lVal = NODE_ELEMENT;
            ScopedInterface<IXMLDOMNode> made;
            if (!name || !space || FAILED(hr = document->createNode(type, name.Get(), space.Get(), made.Out())) ||
                !made || FAILED(hr = root->appendChild(made.Get(), element.Out()))) {
                KVX_RPC_ERROR(function)(L"failed to add a category element: 0x%x", static_cast<unsigned>(hr));
                return FAILED(hr) ? hr : E_OUTOFMEMORY;
            }
        }
        if (FAILED(hr = category.Save(document.Get(), element.Get()))) {
            return hr;
        }
    }
    for (const OutlookCategory &category : m_removed) {
        ScopedInterface<IXMLDOMNode> element;
        if (SUCCEEDED(FindByGuid(root.Get(), category.GetUid(), element.Out())) && element) {
            ScopedInterface<IXMLDOMNode> gone;
            root->removeChild(element.Get(), gone.Out());
        }
    }
    SYSTEMTIME now{};
    GetSystemTime(&now);
    wchar_t stamp[32] = {};
    swprintf(stamp, 32, L"%04d-%02d-%02dT%02d:%02d:%02d.%03d", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond, now.wMilliseconds);
    ScopedInterface<IXMLDOMElement> rootElement;
    const IID elementIid = {0x2933bf86, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
    if (SUCCEEDED(root->QueryInterface(elementIid, reinterpret_cast<void **>(rootElement.Out()))) && rootElement) {
        ScopedBSTR attribute(SysAllocString(L"lastSavedTime"));
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocString(stamp);
        if (attribute && value.bstrVal) {
            rootElement->setAttribute(attribute.Get(), value);
        }
        VariantClear(&value);
    }
    if (FAILED(hr = WriteStream(document.Get()))) {
        return hr;
    }
    {
        Util::IgnoreChangesSection ignore;
        hr = WrapSaveChanges(m_pMessage, KEEP_OPEN_READWRITE | FORCE_SAVE, FALSE);
        if (SUCCEEDED(hr)) {
            HandToOtherStores();
        } else {
            KVX_RPC_ERROR(function)(L"failed to save the MCL msg: 0x%x", static_cast<unsigned>(hr));
        }
    }
    if (SUCCEEDED(hr)) {
        m_removed.clear();
    }
    return hr;
}

void OutlookCategories::HandToOtherStores()
{
    const wchar_t *function = L"Korvex::Mapi::OutlookCategories::HandToOtherStores";
    HMODULE module = GetModuleHandleW(L"KVXSTORE32.dll");
    if (!module) {
        KVX_RPC_ERROR(function)(L"failed to get hModStore. Can't update other MCLs");
        return;
    }
    auto update = reinterpret_cast<UpdateAllMasterCatListMsgsFn>(
        reinterpret_cast<void *>(GetProcAddress(module, "UpdateAllMasterCatListMsgs_")));
    if (!update) {
        KVX_RPC_ERROR(function)(L"failed to get pfnUpdateAllMasterCatListMsgs_. Can't update other MCLs");
        return;
    }
    SizedSPropTagArray(1, tags) = {1, {PR_ROAMING_XMLSTREAM}};
    ULONG count = 0;
    ScopedBuffer<SPropValue> values;
    HRESULT hr = m_pMessage->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, values.Out());
    if (SUCCEEDED(hr) && values && count == 1 && values->ulPropTag == PR_ROAMING_XMLSTREAM) {
        update(values->Value.bin.lpb, values->Value.bin.cb, nullptr);
        return;
    }
    if (SUCCEEDED(hr) && values && count == 1 && values->ulPropTag == PROP_TAG(PT_ERROR, PROP_ID(PR_ROAMING_XMLSTREAM)) &&
        values->Value.err == MAPI_E_NOT_ENOUGH_MEMORY) {
        ScopedInterface<IStream> stream;
        ScopedBuffer<BYTE> bytes;
        ULONG size = 0;
        if (SUCCEEDED(m_pMessage->OpenProperty(PR_ROAMING_XMLSTREAM, &kStreamIid, STGM_READ, 0,
                                               reinterpret_cast<LPUNKNOWN *>(stream.Out()))) &&
            SUCCEEDED(ReadWholeStream(stream.Get(), bytes, size))) {
            update(bytes.Get(), size, nullptr);
            return;
        }
    }
    KVX_RPC_ERROR(function)(L"failed to get PR_ROAMING_XML_STREAM. Can't update other MCLs");
}

void OutlookCategories::Add(const OutlookCategory &category)
{
    m_categories.push_back(category);
    OutlookCategory *added = &m_categories.back();
    m_byName[added->GetName()] = added;
    m_byGuid[added->GetUid()] = added;
}

void OutlookCategories::Unindex(const OutlookCategory *category)
{
    for (auto *map : {&m_byName, &m_byGuid}) {
        for (auto it = map->begin(); it != map->end();) {
            it = it->second == category ? map->erase(it) : std::next(it);
        }
    }
}

void OutlookCategories::Remove(const OutlookCategory &category)
{
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Removing cat: '%s'", category.GetName().c_str());
    const OutlookCategory removed = category;  // the argument may be an entry of the list
    m_byName.erase(removed.GetName());
    m_byGuid.erase(removed.GetUid());
    m_removed.push_back(removed);
    for (auto it = m_categories.begin(); it != m_categories.end();) {
        if (*it == removed) {
            Unindex(&*it);  // no key may point at a dropped entry
            it = m_categories.erase(it);
        } else {
            ++it;
        }
    }
}

OutlookCategory *OutlookCategories::GetByName(const wchar_t *name) const
{
    const auto found = name ? m_byName.find(name) : m_byName.end();
    return found == m_byName.end() ? nullptr : found->second;
}

OutlookCategory *OutlookCategories::GetByGuid(const wchar_t *guid) const
{
    const auto found = guid ? m_byGuid.find(guid) : m_byGuid.end();
    return found == m_byGuid.end() ? nullptr : found->second;
}

OutlookCategory *OutlookCategories::GetByGuid(const MAPIUID &uid) const
{
    return GetByGuid(OutlookCategory::UidText(uid).c_str());
}

HRESULT OutlookCategories::CreatePendingRenameMsg(const wchar_t *oldName, const wchar_t *newName, IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Mapi::OutlookCategories::CreatePendingRenameMsg";
    if (!oldName || !newName || !store) {
        return E_INVALIDARG;
    }
    ScopedInterface<IMsgStore> defaultStore;
    ScopedInterface<IMAPIFolder> inbox;
    HRESULT hr = OpenDefaultStoreInbox(defaultStore.Out(), inbox.Out());
    if (FAILED(hr)) {
        return hr;
    }
    ScopedInterface<IMessage> message;
    if (FAILED(hr = inbox->CreateMessage(nullptr, MAPI_ASSOCIATED, message.Out()))) {
        KVX_RPC_ERROR(function)(L"CreateMessage failed: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    ScopedBuffer<SPropValue> storeEid;
    if (FAILED(hr = HrGetOneProp(store, PR_STORE_ENTRYID, storeEid.Out())) || !storeEid ||
        storeEid->Value.bin.cb == 0) {
        KVX_RPC_ERROR(function)(L"failed to read PR_STORE_ENTRYID: 0x%x", static_cast<unsigned>(hr));
        return MAPI_E_INVALID_ENTRYID;
    }
    SPropValue values[5] = {};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<wchar_t *>(kRenameCategoryClass);
    values[1].ulPropTag = PR_CONVERSATION_TOPIC_W;
    values[1].Value.lpszW = const_cast<wchar_t *>(oldName);
    values[2].ulPropTag = PR_REPORT_NAME_W;
    values[2].Value.lpszW = const_cast<wchar_t *>(newName);
    values[3].ulPropTag = PR_SUBJECT_W;
    values[3].Value.lpszW = const_cast<wchar_t *>(kRenameCategoryClass);
    values[4].ulPropTag = PR_PENDING_RENAME_STORE_ENTRYID;
    values[4].Value.bin = storeEid->Value.bin;
    if (FAILED(hr = message->SetProps(5, values, nullptr))) {
        KVX_RPC_ERROR(function)(L"SetProps failed: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    Util::IgnoreChangesSection ignore;
    if (FAILED(hr = message->SaveChanges(0))) {
        KVX_RPC_ERROR(function)(L"SaveChanges failed: 0x%x", static_cast<unsigned>(hr));
    }
    return hr;
}

}  // namespace Korvex::Mapi
