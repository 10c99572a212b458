// Tidying around a sync: the server's answer cleaned before the sync handlers read it (its
// Conversations folder removed, the system folders first, pending downloads added), local folders a
// delegate store no longer has deleted with their id mappings, contact photos recorded for upload,
// and the count of pending local changes.
#include "Sync/Synchronizer.h"

#include <mapicode.h>
#include <mapiutil.h>
#include <comdef.h>

#include <string>

#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "IdMap/IdMapper.h"
#include "Logging/CLogBlock.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"
#include "Sync/ChangeList.h"
#include "Sync/ChangeManager.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync {

namespace {

using Mapi::NamedProps;
using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::ScopedRowSet;

const wchar_t kSource[] = L"src\\Sp\\Sync\\SynchronizerHousekeeping.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

// The lowest and highest ids of the server's system folders that come first in the root.
constexpr long kFirstSystemFolder = 2;
constexpr long kLastSystemFolder = 16;
constexpr ULONG kMaxLoggedEntryId = 1000;

struct IdListHolder {
    Mapi::Folder &folder;
    Mapi::Folder::IdList *ids = nullptr;
    ~IdListHolder()
    {
        if (ids) {
            folder.FreeIds(ids);
        }
    }
};

// The context's id map, or null with the failure logged.
Mapi::IdMapper *IdMapperOf(Store::IStoreContext *context, const wchar_t *function)
{
    if (!context) {
        Error(function, __LINE__)(L"Synchronizer failed to get store context.");
        return nullptr;
    }
    Mapi::IdMapper *mapper = context->GetIdMapper();
    if (!mapper) {
        Error(function, __LINE__)(L"Synchronizer failed to get id mapper.");
    }
    return mapper;
}

std::wstring IdAttribute(IXMLDOMNode *node)
{
    ScopedInterface<IXMLDOMElement> element;
    if (!node || FAILED(Rpc::Dom::AsElement(node, element.Out())) || !element) {
        return {};
    }
    _variant_t value;
    if (element->getAttribute(_bstr_t(L"id"), &value) != S_OK || value.vt != VT_BSTR || !value.bstrVal) {
        return {};
    }
    return value.bstrVal;
}

std::wstring HexOf(const BYTE *bytes, ULONG size)
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring text;
    for (ULONG i = 0; i < size && i < kMaxLoggedEntryId; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

}  // namespace

void Synchronizer::_ProcessConversations(IXMLDOMDocument2 *response)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::_ProcessConversations";
    if (!response) {
        return;
    }
    HRESULT hr = Rpc::Dom::SetSelection(response);
    ScopedInterface<IXMLDOMNode> conversations;
    if (FAILED(hr) || FAILED(hr = Rpc::Dom::SelectSingle(response, L"//mail:folder[@name='Conversations']",
                                                         conversations.Out()))) {
        Error(function, __LINE__)(L"could not select the Conversations folder, hr: 0x%x", static_cast<unsigned>(hr));
        return;
    }
    if (!conversations) {
        return;
    }
    Comment()(L"Conversations folder is found");
    ScopedInterface<IXMLDOMNode> parent;
    if (FAILED(hr = conversations->get_parentNode(parent.Out())) || !parent) {
        Error(function, __LINE__)(L"could not read the Conversations folder's parent, hr: 0x%x",
                                  static_cast<unsigned>(hr));
        return;
    }
    ScopedInterface<IXMLDOMNode> removed;
    if (FAILED(hr = parent->removeChild(conversations.Get(), removed.Out()))) {
        Error(function, __LINE__)(L"could not remove the Conversations folder, hr: 0x%x", static_cast<unsigned>(hr));
    }
}

HRESULT Synchronizer::_ProcessFolderOrder(IXMLDOMDocument2 *response)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::_ProcessFolderOrder";
    if (!response) {
        return E_INVALIDARG;
    }
    HRESULT hr = Rpc::Dom::SetSelection(response);
    ScopedInterface<IXMLDOMNode> root;
    if (FAILED(hr) || FAILED(hr = Rpc::Dom::SelectSingle(response, L"//mail:folder[@name='USER_ROOT']", root.Out()))) {
        Error(function, __LINE__)(L"could not select the root folder, hr: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    if (!root) {
        return S_OK;
    }
    for (long n = kLastSystemFolder; n >= kFirstSystemFolder; --n) {
        const std::wstring id = std::to_wstring(n);
        ScopedInterface<IXMLDOMNode> folder;
        if (FAILED(hr = Rpc::Dom::SelectSingle(root.Get(), (L"mail:folder[@id='" + id + L"']").c_str(),
                                               folder.Out()))) {
            return hr;
        }
        if (!folder) {
            continue;
        }
        ScopedInterface<IXMLDOMNode> first;
        if (FAILED(hr = Rpc::Dom::SelectSingle(root.Get(), L"mail:folder", first.Out())) || !first) {
            return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
        }
        const std::wstring firstId = IdAttribute(first.Get());
        if (firstId.empty()) {
            return MAPI_E_NOT_FOUND;
        }
        if (firstId == id) {
            continue;
        }
        ScopedInterface<IXMLDOMNode> removed;
        if (FAILED(hr = root->removeChild(folder.Get(), removed.Out()))) {
            Error(function, __LINE__)(L"could not move folder %d, hr: 0x%x", static_cast<int>(n),
                                      static_cast<unsigned>(hr));
            return hr;
        }
        ScopedInterface<IXMLDOMNode> inserted;
        _variant_t before(static_cast<IUnknown *>(first.Get()));
        if (FAILED(hr = root->insertBefore(removed.Get(), before, inserted.Out()))) {
            Error(function, __LINE__)(L"could not move folder %d, hr: 0x%x", static_cast<int>(n),
                                      static_cast<unsigned>(hr));
            return hr;
        }
    }
    return S_OK;
}

void Synchronizer::RemoveNonExistentFolders(const std::set<long> &folderIds)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::RemoveNonExistentFolders";
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    // An answer that lists no folder at all says nothing about the local ones.
    if (folderIds.empty()) {
        Warning(function, __LINE__)(L"the answer lists no folder; no local folder is deleted");
        return;
    }
    Util::ScopedInterface<Store::IStoreContext> held = FindContext();
    if (!held) {
        Error(function, __LINE__)(L"Synchronizer failed to get store context.");
        return;
    }
    IMsgStore *inner = held->GetInnerStore();
    ScopedInterface<IMAPIFolder> top(
        held->GetSpecialFolders().GetSpecialFolder(Store::MapiSpecialFolders::IpmSubtree, nullptr, nullptr));
    if (!top) {
        Error(function, __LINE__)(L"Synchronizer failed to get sub folder list.");
        return;
    }
    Mapi::Folder folder(top.Get(), inner);
    IdListHolder local{folder};
    if (!folder.SubFolderIds(&local.ids, TRUE) || !local.ids) {
        Error(function, __LINE__)(L"Synchronizer failed to get sub folder list.");
        return;
    }
    for (long id : *local.ids) {
        if (folderIds.count(id) != 0) {
            continue;
        }
        Warning(function, __LINE__)(
            L"could not find folder with id(%d) in the response for this delegate store, deleting...", static_cast<int>(id));
        DeleteSubFoldersAndMessages(id);
        DeleteItem(id);
    }
}

void Synchronizer::DeleteItem(long serverId)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::DeleteItem";
    Util::ScopedInterface<Store::IStoreContext> held = FindContext();
    Mapi::IdMapper *mapper = IdMapperOf(held.Get(), function);
    if (!mapper) {
        return;
    }
    IMsgStore *inner = held->GetInnerStore();
    ULONG type = 0;
    IUnknown *object = nullptr;
    ULONG cb = 0;
    BYTE *eid = nullptr;
    if (!mapper->Get(serverId, &type, &object, &cb, &eid)) {
        return;
    }
    ScopedInterface<IUnknown> heldObject(object);
    ScopedBuffer<BYTE> heldEid(eid);
    if (object) {
        ScopedBuffer<SPropValue> parentId;
        ScopedInterface<IMAPIFolder> parent;
        ULONG parentType = 0;
        if (FAILED(HrGetOneProp(static_cast<IMAPIProp *>(object), PR_PARENT_ENTRYID, parentId.Out())) || !parentId ||
            parentId->ulPropTag != PR_PARENT_ENTRYID ||
            FAILED(inner->OpenEntry(parentId->Value.bin.cb, reinterpret_cast<LPENTRYID>(parentId->Value.bin.lpb),
                                    &IID_IMAPIFolder, MAPI_BEST_ACCESS, &parentType,
                                    reinterpret_cast<LPUNKNOWN *>(parent.Out()))) ||
            !parent) {
            Error(function, __LINE__)(L"could not get the parent folder for item with EID: %s", HexOf(eid, cb).c_str());
            return;
        }
        // The object goes before its parent deletes it.
        heldObject.Reset();
        Mapi::Folder container(parent.Get(), inner);
        if (type == MAPI_FOLDER) {
            container.DeleteFolder(cb, eid);
        } else if (type == MAPI_MESSAGE) {
            container.DeleteMessage(cb, eid);
        }
    }
    mapper->Remove(serverId);
}

void Synchronizer::DeleteSubFoldersAndMessages(long folderId)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::DeleteSubFoldersAndMessages";
    Util::ScopedInterface<Store::IStoreContext> held = FindContext();
    Mapi::IdMapper *mapper = IdMapperOf(held.Get(), function);
    if (!mapper) {
        return;
    }
    ULONG type = 0;
    IUnknown *object = nullptr;
    if (!mapper->Get(folderId, &type, &object) || !object) {
        return;
    }
    ScopedInterface<IUnknown> heldObject(object);
    if (type != MAPI_FOLDER) {
        return;
    }
    Mapi::Folder folder(static_cast<IMAPIFolder *>(object), held->GetInnerStore());
    {
        IdListHolder messages{folder};
        if (folder.MessageIds(&messages.ids) && messages.ids) {
            for (long id : *messages.ids) {
                DeleteItem(id);
            }
        }
    }
    IdListHolder children{folder};
    if (folder.SubFolderIds(&children.ids, FALSE) && children.ids) {
        for (long id : *children.ids) {
            DeleteSubFoldersAndMessages(id);
            DeleteItem(id);
        }
    }
}

HRESULT Synchronizer::CreateLocalContactPhotoChangeRecords()
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::CreateLocalContactPhotoChangeRecords";
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    Util::ScopedInterface<Store::IStoreContext> held = FindContext();
    if (!held) {
        Error(function, __LINE__)(L"Synchronizer failed to get store context.");
        return E_FAIL;
    }
    ScopedInterface<IMAPIFolder> contacts(
        held->GetSpecialFolders().GetSpecialFolder(Store::MapiSpecialFolders::Contacts, nullptr, nullptr));
    if (!contacts) {
        Error(function, __LINE__)(L"could not get the contacts folder");
        return E_FAIL;
    }
    ScopedInterface<IMAPITable> table;
    HRESULT hr = contacts->GetContentsTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr) || !table) {
        Error(function, __LINE__)(L"could not get the contacts contents table, hr: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    if (FAILED(hr = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0))) {
        Error(function, __LINE__)(L"SetColumns failed, hr: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    const ULONG pictureTag = StoreTag(NamedProps::PidLidHasPicture, PT_BOOLEAN);
    SPropValue yes{};
    yes.ulPropTag = pictureTag;
    yes.Value.b = TRUE;
    SRestriction both[2] = {};
    both[0].rt = RES_EXIST;
    both[0].res.resExist.ulPropTag = pictureTag;
    both[1].rt = RES_PROPERTY;
    both[1].res.resProperty.relop = RELOP_EQ;
    both[1].res.resProperty.ulPropTag = pictureTag;
    both[1].res.resProperty.lpProp = &yes;
    SRestriction restriction{};
    restriction.rt = RES_AND;
    restriction.res.resAnd.cRes = 2;
    restriction.res.resAnd.lpRes = both;
    if (FAILED(hr = table->Restrict(&restriction, 0))) {
        Error(function, __LINE__)(L"Restrict failed, hr: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    ULONG count = 0;
    if (FAILED(hr = table->GetRowCount(0, &count))) {
        Error(function, __LINE__)(L"GetRowCount failed, hr: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    if (count == 0) {
        Comment()(L"nothing to do, this is ok");
        return S_OK;
    }
    ScopedRowSet rows;
    if (FAILED(hr = table->QueryRows(static_cast<LONG>(count), 0, rows.Out())) || !rows) {
        Error(function, __LINE__)(L"QueryRows failed, hr: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    ChangeManager changes(held->GetInnerStore());
    for (ULONG i = 0; i < rows->cRows; ++i) {
        SPropValue &id = rows->aRow[i].lpProps[0];
        if (id.ulPropTag == PR_ENTRYID) {
            changes.EditContent(&id.Value.bin, FALSE, FALSE);
        }
    }
    return S_OK;
}

int Synchronizer::GetClientChangeItemCount()
{
    Util::ScopedInterface<Store::IStoreContext> held = FindContext();
    if (!held) {
        return 0;
    }
    ChangeManager changes(held->GetInnerStore());
    ChangeList *list = changes.GetAllLocalChanges();
    const int count = list ? list->NumChanges() : 0;
    delete list;
    return count;
}

HRESULT Synchronizer::InsertPendingMessagesToSyncResponse(IXMLDOMDocument2 *response, const std::list<long> &ids)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::InsertPendingMessagesToSyncResponse";
    if (Mapi::IsBESKVX()) {
        return S_OK;
    }
    if (!response) {
        return E_INVALIDARG;
    }
    HRESULT hr = Rpc::Dom::SetSelection(response);
    if (FAILED(hr)) {
        return hr;
    }
    ScopedInterface<IXMLDOMNode> sync;
    if (FAILED(hr = Rpc::Dom::SelectSingle(response, L"//mail:SyncResponse", sync.Out())) || !sync) {
        Warning(function, __LINE__)(L"the answer has no SyncResponse element");
        return FAILED(hr) ? hr : S_OK;
    }
    hr = S_OK;
    for (long id : ids) {
        ScopedInterface<IXMLDOMNode> node;
        ScopedInterface<IXMLDOMElement> element;
        if (FAILED(hr = Rpc::Dom::CreateElementNS(response, L"m", Rpc::SoapNames::kMailNs, node.Out())) ||
            FAILED(hr = Rpc::Dom::AsElement(node.Get(), element.Out()))) {
            return hr;
        }
        element->setAttribute(_bstr_t(L"id"), _variant_t(std::to_wstring(static_cast<ULONG>(id)).c_str()));
        element->setAttribute(_bstr_t(L"pd"), _variant_t(L"1"));
        hr = Rpc::Dom::AppendChild(sync.Get(), node.Get());
    }
    return hr;
}

}  // namespace Korvex::Sync
