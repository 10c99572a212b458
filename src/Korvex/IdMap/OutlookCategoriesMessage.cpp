// Finding or making the category-list message: in the calendar named on the root (or the inbox),
// else in a hidden phantom calendar made for it.
#include "IdMap/OutlookCategories.h"

#include <mapiutil.h>

#include "KorvexTrace.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"
#include "Threading/ThreadFlags.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\OutlookCategoriesMessage.cpp";

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::ScopedRowSet;
using namespace Util::LogBits;

const wchar_t kListClass[] = L"IPM.Configuration.CategoryList";
const wchar_t kPhantomName[] = L"DeleCalForMCL";
const char kInitialText[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<categories lastSavedSession=\"1\" lastSavedTime=\"1601-01-01T00:00:00.000\" xmlns=\"CategoryList.xsd\">\r\n"
    "</categories>\r\n";

HRESULT OpenFolderEntry(IMsgStore *store, const SBinary &entryId, IMAPIFolder **folder)
{
    ULONG type = 0;
    IUnknown *opened = nullptr;
    HRESULT hr = store->OpenEntry(entryId.cb, reinterpret_cast<LPENTRYID>(entryId.lpb), nullptr, MAPI_BEST_ACCESS,
                                  &type, &opened);
    if (FAILED(hr)) {
        return hr;
    }
    if (type != MAPI_FOLDER) {
        opened->Release();
        return MAPI_E_INVALID_ENTRYID;
    }
    *folder = static_cast<IMAPIFolder *>(opened);
    return S_OK;
}

// The inbox of the store; its failure when it cannot be found or opened.
HRESULT OpenInbox(IMsgStore *store, IMAPIFolder **inbox)
{
    ULONG size = 0;
    LPENTRYID entryId = nullptr;
    HRESULT hr = store->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"IPM")), MAPI_UNICODE, &size,
                                         &entryId, nullptr);
    if (FAILED(hr) || !entryId) {
        Memory::FreeBuffer(entryId);
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    SBinary bin{size, reinterpret_cast<BYTE *>(entryId)};
    hr = OpenFolderEntry(store, bin, inbox);
    Memory::FreeBuffer(entryId);
    return hr;
}

}  // namespace

HRESULT OutlookCategories::CreatePhantomCalendar(IMAPIFolder *root, IMAPIFolder **calendar)
{
    const wchar_t *function = L"Korvex::Mapi::OutlookCategories::CreatePhantomCalendar";
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Creating phantom calendar to host dele MCL");
    ScopedInterface<IMAPIFolder> phantom;
    HRESULT hr = root->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(kPhantomName)),
                                    nullptr, nullptr, MAPI_UNICODE | OPEN_IF_EXISTS, phantom.Out());
    if (FAILED(hr) || !phantom) {
        if (hr == MAPI_E_COLLISION) {
            KVX_RPC_WARNING(function)(L"COLLISION");
        }
        KVX_RPC_ERROR(function)(L"could not create phantom calendar. hr: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    SPropValue hidden{};
    hidden.ulPropTag = PR_ATTR_HIDDEN_FLAG;
    hidden.Value.b = TRUE;
    if (FAILED(hr = HrSetOneProp(phantom.Get(), &hidden))) {
        KVX_RPC_ERROR(function)(L"Failed to hide phantom calendar %s. Error 0x%x", kPhantomName,
                                static_cast<unsigned>(hr));
    }
    ScopedBuffer<SPropValue> entryId;
    if (FAILED(hr = HrGetOneProp(phantom.Get(), PR_ENTRYID, entryId.Out())) || !entryId) {
        KVX_RPC_ERROR(function)(L"could not read the phantom calendar's entry id. hr: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    SPropValue appointments{};
    appointments.ulPropTag = PR_IPM_APPOINTMENT_ENTRYID;
    appointments.Value.bin = entryId->Value.bin;
    bool rootWritten = false;
    if (FAILED(hr = HrSetOneProp(root, &appointments))) {
        KVX_RPC_ERROR(function)(L"Failed to write PR_APPOINTMENT_ENTRYID to root %x", static_cast<unsigned>(hr));
    } else if (FAILED(hr = root->SaveChanges(KEEP_OPEN_READWRITE))) {
        KVX_RPC_ERROR(function)(L"Failed to save changes PR_APPOINTMENT_ENTRYID to root %x", static_cast<unsigned>(hr));
    } else {
        rootWritten = true;
    }
    ScopedInterface<IMAPIFolder> inbox;
    hr = OpenInbox(m_pStore, inbox.Out());
    if (FAILED(hr)) {
        KVX_RPC_WARNING(function)(L"Failed to write PR_APPOINTMENT_ENTRYID onto Inbox because inbox not found");
        return hr;
    }
    if (rootWritten) {
        if (FAILED(hr = HrSetOneProp(inbox.Get(), &appointments))) {
            KVX_RPC_WARNING(function)(L"Failed to set props");
        } else if (FAILED(hr = inbox->SaveChanges(KEEP_OPEN_READWRITE))) {
            KVX_RPC_WARNING(function)(L"Failed to save changes PR_APPOINTMENT_ENTRYID to inbox");
        }
    }
    *calendar = phantom.Get();
    phantom.m_pHeld = nullptr;
    return S_OK;
}

HRESULT OutlookCategories::OpenCalendar(IMAPIFolder **calendar)
{
    const wchar_t *function = L"Korvex::Mapi::OutlookCategories::OpenCalendar";
    *calendar = nullptr;
    ScopedInterface<IMAPIFolder> root;
    ULONG type = 0;
    HRESULT hr = m_pStore->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type,
                                     reinterpret_cast<LPUNKNOWN *>(root.Out()));
    if (FAILED(hr) || !root) {
        KVX_RPC_ERROR(function)(L"failed to open the root folder: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    ScopedBuffer<SPropValue> entryId;
    hr = HrGetOneProp(root.Get(), PR_IPM_APPOINTMENT_ENTRYID, entryId.Out());
    if (FAILED(hr) || !entryId) {
        ScopedInterface<IMAPIFolder> inbox;
        if (FAILED(hr = OpenInbox(m_pStore, inbox.Out()))) {
            KVX_RPC_ERROR(function)(L"failed to open the inbox: 0x%x", static_cast<unsigned>(hr));
            return hr;
        }
        HrGetOneProp(inbox.Get(), PR_IPM_APPOINTMENT_ENTRYID, entryId.Out());
    }
    if (entryId && SUCCEEDED(OpenFolderEntry(m_pStore, entryId->Value.bin, calendar))) {
        return S_OK;
    }
    return CreatePhantomCalendar(root.Get(), calendar);
}

HRESULT OutlookCategories::CreateEmptyMessage(IMAPIFolder *calendar)
{
    const wchar_t *function = L"Korvex::Mapi::OutlookCategories::CreateEmptyMessage";
    KVX_RPC_COMMENT(AreaGeneral, General)(L"No MCL msg row found for this store -> creating empty one");
    ScopedInterface<IMessage> message;
    HRESULT hr = calendar->CreateMessage(nullptr, MAPI_ASSOCIATED, message.Out());
    if (FAILED(hr) || !message) {
        KVX_RPC_ERROR(function)(L"failed to create the MCL msg: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    SPropValue values[3] = {};
    values[0].ulPropTag = PR_ROAMING_XMLSTREAM;
    values[0].Value.bin.cb = sizeof(kInitialText) - 1;  // no terminating zero
    values[0].Value.bin.lpb = reinterpret_cast<BYTE *>(const_cast<char *>(kInitialText));
    values[1].ulPropTag = PR_ROAMING_DATATYPES;
    values[1].Value.l = 2;
    values[2].ulPropTag = PR_MESSAGE_CLASS_W;
    values[2].Value.lpszW = const_cast<wchar_t *>(kListClass);
    if (FAILED(hr = message->SetProps(3, values, nullptr))) {
        KVX_RPC_ERROR(function)(L"failed to set the MCL msg's properties: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    {
        Util::IgnoreChangesSection ignore;
        hr = message->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"failed to save the MCL msg: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    m_pMessage = message.Get();
    message.m_pHeld = nullptr;
    return S_OK;
}

HRESULT OutlookCategories::OpenCategoriesMessage()
{
    const wchar_t *function = L"Korvex::Mapi::OutlookCategories::OpenCategoriesMessage";
    if (m_pMessage) {
        return S_OK;
    }
    if (!m_pStore) {
        return E_INVALIDARG;
    }
    ScopedInterface<IMAPIFolder> calendar;
    HRESULT hr = OpenCalendar(calendar.Out());
    if (FAILED(hr)) {
        return hr;
    }
    ScopedInterface<IMAPITable> table;
    if (FAILED(hr = calendar->GetContentsTable(MAPI_UNICODE | MAPI_ASSOCIATED, table.Out()))) {
        KVX_RPC_ERROR(function)(L"failed to open the calendar's associated contents: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    SizedSPropTagArray(2, columns) = {2, {PR_MESSAGE_CLASS_W, PR_ENTRYID}};
    SPropValue listClass{};
    listClass.ulPropTag = PR_MESSAGE_CLASS_W;
    listClass.Value.lpszW = const_cast<wchar_t *>(kListClass);
    SRestriction restriction{};
    restriction.rt = RES_CONTENT;
    restriction.res.resContent.ulFuzzyLevel = FL_FULLSTRING | FL_IGNORECASE;
    restriction.res.resContent.ulPropTag = PR_MESSAGE_CLASS_W;
    restriction.res.resContent.lpProp = &listClass;
    if (FAILED(hr = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0))) {
        KVX_RPC_ERROR(function)(L"SetColumns failed: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    hr = table->FindRow(&restriction, BOOKMARK_BEGINNING, 0);
    if (hr == MAPI_E_NOT_FOUND) {
        return CreateEmptyMessage(calendar.Get());
    }
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"FindRow failed: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    KVX_RPC_COMMENT(AreaGeneral, General)(L"MCL msg row exists for this store");
    ScopedRowSet rows;
    if (FAILED(hr = table->QueryRows(1, 0, rows.Out())) || !rows || rows->cRows != 1 ||
        rows->aRow[0].cValues < 2 || rows->aRow[0].lpProps[1].ulPropTag != PR_ENTRYID) {
        return MAPI_E_NOT_FOUND;
    }
    const SBinary &entryId = rows->aRow[0].lpProps[1].Value.bin;
    ULONG type = 0;
    IMessage *message = nullptr;
    hr = m_pStore->OpenEntry(entryId.cb, reinterpret_cast<LPENTRYID>(entryId.lpb), nullptr, MAPI_BEST_ACCESS, &type,
                             reinterpret_cast<LPUNKNOWN *>(&message));
    if (FAILED(hr) || !message) {
        KVX_RPC_ERROR(function)(L"Failed to open MCL msg");
        return FAILED(hr) ? hr : E_FAIL;
    }
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Successfully opened MCL msg");
    m_pMessage = message;
    return S_OK;
}

}  // namespace Korvex::Mapi
