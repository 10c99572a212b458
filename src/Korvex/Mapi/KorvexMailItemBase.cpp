#include "Mapi/KorvexMailItemBase.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "Base/StringUtil.h"
#include "Base/TimeUtil.h"
#include "Diagnostics/MapiDump.h"
#include "KorvexTrace.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/InfoDumps.h"
#include "Mapi/ItemType.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/PropRead.h"

namespace Korvex::Mapi {

namespace {

using Util::ScopedBuffer;
using Util::LogBits::AreaMAPI;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\KorvexMailItemBase.cpp";

// MAPI_E_NOT_FOUND as a number: the server id of an item that has none.
constexpr long kNoServerId = static_cast<long>(MAPI_E_NOT_FOUND);
// The largest entry id written into the log when the parent cannot be opened.
constexpr ULONG kDumpLimit = 1000;

HRESULT CopyBinary(const SBinary &from, SBinary *out)
{
    void *block = nullptr;
    if (from.cb) {
        const HRESULT hr = Memory::AllocateBuffer(from.cb, &block);
        if (FAILED(hr) || !block) {
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        }
        std::memcpy(block, from.lpb, from.cb);
    }
    out->cb = from.cb;
    out->lpb = static_cast<BYTE *>(block);
    return S_OK;
}

}  // namespace

KorvexMailItemBase::KorvexMailItemBase() = default;

KorvexMailItemBase::KorvexMailItemBase(IMAPIProp *object) : m_pInner(object)
{
    if (m_pInner) {
        m_pInner->AddRef();
        LookUpNamedProps(m_pInner, L"Korvex::Mapi::KorvexMailItemBase::KorvexMailItemBase",
                         L"KorvexMailItem - could not init name props...");
    }
}

KorvexMailItemBase::~KorvexMailItemBase()
{
    if (m_pInner) {
        m_pInner->Release();
        m_pInner = nullptr;
    }
    Util::SafeDelete(m_pszRevision);
    Util::SafeDelete(m_pszLastServerRevision);
}

void KorvexMailItemBase::LookUpNamedProps(IMAPIProp *source, const wchar_t *function, const wchar_t *error)
{
    if (m_pNamedProps || !source) {
        return;
    }
    m_pNamedProps = NamedPropsManager::GetNamedPropsFromMAPIProp(source);
    if (!m_pNamedProps) {
        KVX_RPC_ERROR(function)(L"%s", error);
    }
}

void KorvexMailItemBase::OpenInner(IMAPIContainer *folder, IMsgStore *store, SBinary *entryId, const wchar_t *function)
{
    if (!entryId || !entryId->cb || !entryId->lpb || (!folder && !store)) {
        KVX_RPC_ERROR(function)(L"OpenEntry failed. Error 0x%x", MAPI_E_INVALID_PARAMETER);
        return;
    }
    ULONG type = 0;
    IUnknown *opened = nullptr;
    const ENTRYID *id = reinterpret_cast<const ENTRYID *>(entryId->lpb);
    const HRESULT hr = folder ? folder->OpenEntry(entryId->cb, const_cast<ENTRYID *>(id), nullptr, MAPI_MODIFY, &type, &opened)
                              : store->OpenEntry(entryId->cb, const_cast<ENTRYID *>(id), nullptr, MAPI_MODIFY, &type, &opened);
    if (SUCCEEDED(hr) && opened) {
        // OpenEntry hands out the object's own interface (a message or folder), which is an IMAPIProp.
        m_pInner = reinterpret_cast<IMAPIProp *>(opened);
        return;
    }
    KVX_RPC_ERROR(function)(L"OpenEntry failed. Error 0x%x", hr);
    MAPIERROR *error = nullptr;
    IMAPIProp *source = folder ? static_cast<IMAPIProp *>(folder) : static_cast<IMAPIProp *>(store);
    if (SUCCEEDED(source->GetLastError(hr, MAPI_UNICODE, &error)) && error) {
        ScopedBuffer<MAPIERROR> held(error);
        if (error->lpszError) {
            KVX_RPC_ERROR(function)(L"OpenEntry failed due to %ls", reinterpret_cast<const wchar_t *>(error->lpszError));
        }
    }
}

bool KorvexMailItemBase::CheckInner(const wchar_t *function) const
{
    if (!m_pInner) {
        KVX_RPC_ERROR(function)(L"invalid inner pointer");
        return false;
    }
    return true;
}

ULONG KorvexMailItemBase::Tag(NamedProps::PropIdx index, ULONG type) const
{
    return NAMED_PROP(index, type, m_pNamedProps);
}

HRESULT KorvexMailItemBase::ReadProp(ULONG tag, ScopedBuffer<SPropValue> &value)
{
    value.Reset();
    // The placeholder of a missing table names no property: nothing to read.
    if (PROP_ID(tag) == 0) {
        return MAPI_W_ERRORS_RETURNED;
    }
    return ReadOneProp(m_pInner, tag, MAPI_UNICODE, value);
}

HRESULT KorvexMailItemBase::WriteProp(ULONG tag, const SPropValue &value)
{
    if (PROP_ID(tag) == 0) {
        return MAPI_E_INVALID_PARAMETER;
    }
    SPropValue written = value;
    written.ulPropTag = tag;
    return m_pInner->SetProps(1, &written, nullptr);
}

HRESULT KorvexMailItemBase::Save()
{
    return WrapSaveChanges(m_pInner, KEEP_OPEN_READWRITE, FALSE);
}

BOOL KorvexMailItemBase::Exists() const
{
    return m_pInner != nullptr;
}

IMAPIProp *KorvexMailItemBase::MapiMsg()
{
    return m_pInner;
}

HRESULT KorvexMailItemBase::EntryId(SBinary *out)
{
    return ReadBinary(PR_ENTRYID, out, L"Korvex::Mapi::KorvexMailItemBase::EntryId");
}

HRESULT KorvexMailItemBase::ParentEntryId(SBinary *out)
{
    return ReadBinary(PR_PARENT_ENTRYID, out, L"Korvex::Mapi::KorvexMailItemBase::ParentEntryId");
}

HRESULT KorvexMailItemBase::ReadBinary(ULONG tag, SBinary *out, const wchar_t *function)
{
    if (!CheckInner(function)) {
        return E_FAIL;
    }
    if (!out) {
        return E_INVALIDARG;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = ReadProp(tag, value);
    return value ? CopyBinary(value->Value.bin, out) : hr;
}

long KorvexMailItemBase::KorvexId()
{
    const wchar_t *name = L"Korvex::Mapi::KorvexMailItemBase::KorvexId";
    if (!CheckInner(name)) {
        return -1;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = ReadProp(Tag(NamedProps::PR_KORVEX_ID, PT_LONG), value);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(name)(L"GetProps failed : %#x", hr);
        return kNoServerId;
    }
    return value ? value->Value.l : kNoServerId;
}

void KorvexMailItemBase::KorvexId(long id)
{
    const wchar_t *name = L"Korvex::Mapi::KorvexMailItemBase::KorvexId";
    if (!CheckInner(name)) {
        return;
    }
    SPropValue value{};
    value.Value.l = id;
    HRESULT hr = WriteProp(Tag(NamedProps::PR_KORVEX_ID, PT_LONG), value);
    if (hr != S_OK) {
        KVX_RPC_ERROR(name)(L"Failed to write PR_KORVEX_ID. hr: %08X", hr);
    }
    hr = Save();
    if (hr != S_OK) {
        KVX_RPC_ERROR(name)(L"Failed to save PR_KORVEX_ID. hr: %08X", hr);
    }
}

void KorvexMailItemBase::StampKorvexId(long id)
{
    if (!CheckInner(L"Korvex::Mapi::KorvexMailItemBase::StampKorvexId")) {
        return;
    }
    OnStampingKorId(id);
    KorvexId(id);
}

BOOL KorvexMailItemBase::HasKorvexId(long *id)
{
    if (!CheckInner(L"Korvex::Mapi::KorvexMailItemBase::HasKorvexId")) {
        return FALSE;
    }
    ScopedBuffer<SPropValue> value;
    ReadProp(Tag(NamedProps::PR_KORVEX_ID, PT_LONG), value);
    if (!value) {
        return FALSE;
    }
    if (id) {
        *id = value->Value.l;
    }
    return TRUE;
}

FILETIME KorvexMailItemBase::KorvexLastModified()
{
    if (!CheckInner(L"Korvex::Mapi::KorvexMailItemBase::KorvexLastModified")) {
        return FILETIME{};
    }
    ScopedBuffer<SPropValue> value;
    ReadProp(Tag(NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME), value);
    return value ? value->Value.ft : FILETIME{};
}

void KorvexMailItemBase::KorvexLastModified(const FILETIME &time)
{
    if (!CheckInner(L"Korvex::Mapi::KorvexMailItemBase::KorvexLastModified")) {
        return;
    }
    SPropValue value{};
    value.Value.ft = time;
    WriteProp(Tag(NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME), value);
    Save();
}

wchar_t *KorvexMailItemBase::ReadRevision(ULONG tag, wchar_t *&copy, const wchar_t *function)
{
    if (!CheckInner(function)) {
        return nullptr;
    }
    ScopedBuffer<SPropValue> value;
    ReadProp(tag, value);
    if (!value || !value->Value.lpszW) {
        return nullptr;
    }
    // The new copy is made before the old one goes, so a caller never gets the same block twice.
    wchar_t *fresh = nullptr;
    Util::CopyString(fresh, value->Value.lpszW);
    Util::SafeDelete(copy);
    copy = fresh;
    return copy;
}

wchar_t *KorvexMailItemBase::ReplicationId()
{
    return ReadRevision(Tag(NamedProps::PR_KORVEX_ITEM_REVISION, PT_UNICODE), m_pszRevision,
                        L"Korvex::Mapi::KorvexMailItemBase::ReplicationId");
}

void KorvexMailItemBase::ReplicationId(wchar_t *revision)
{
    WriteText(Tag(NamedProps::PR_KORVEX_ITEM_REVISION, PT_UNICODE), revision,
              L"Korvex::Mapi::KorvexMailItemBase::ReplicationId", L"SetProps failed setting replication id to %s, hr: %x",
              L"WrapSaveChanges failed setting replication id to %s, hr: %x");
}

wchar_t *KorvexMailItemBase::LastServerReplicationId()
{
    return ReadRevision(Tag(NamedProps::PR_KORVEX_LAST_SERVER_ITEM_REVISION, PT_UNICODE), m_pszLastServerRevision,
                        L"Korvex::Mapi::KorvexMailItemBase::LastServerReplicationId");
}

void KorvexMailItemBase::LastServerReplicationId(wchar_t *revision)
{
    WriteText(Tag(NamedProps::PR_KORVEX_LAST_SERVER_ITEM_REVISION, PT_UNICODE), revision,
              L"Korvex::Mapi::KorvexMailItemBase::LastServerReplicationId", nullptr, nullptr);
}

Mail::MailItemType KorvexMailItemBase::KorvexMailItemType()
{
    const wchar_t *name = L"Korvex::Mapi::KorvexMailItemBase::KorvexMailItemType";
    if (!CheckInner(name)) {
        return Mail::Item_Unknown;
    }
    SizedSPropTagArray(2, tags) = {2, {PR_OBJECT_TYPE, PR_MESSAGE_CLASS_W}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    const HRESULT hr = m_pInner->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, &values);
    ScopedBuffer<SPropValue> held(values);
    if (FAILED(hr) || !values || count != 2) {
        KVX_RPC_ERROR(name)(L"Failed to retreive Object type and message class. Error 0x%x", hr);
        return Mail::Item_Unknown;
    }
    if (values[0].ulPropTag != PR_OBJECT_TYPE) {
        KVX_RPC_ERROR(name)(L"could not retrive PR_OBJECT_TYPE");
        return Mail::Item_Unknown;
    }
    switch (values[0].Value.l) {
    case MAPI_MESSAGE:
        if (values[1].ulPropTag != PR_MESSAGE_CLASS_W || !values[1].Value.lpszW) {
            KVX_RPC_ERROR(name)(L"could not retrive PR_MESSAGE_CLASS_W");
            return Mail::Item_Unknown;
        }
        return MsgClassToItemType(values[1].Value.lpszW);
    case MAPI_FOLDER:
        return Mail::Item_Folder;
    default:
        return Mail::Item_Unknown;
    }
}

BOOL KorvexMailItemBase::IgnoreLocalChanges()
{
    if (!CheckInner(L"Korvex::Mapi::KorvexMailItemBase::IgnoreLocalChanges")) {
        return FALSE;
    }
    ScopedBuffer<SPropValue> value;
    ReadProp(Tag(NamedProps::PR_KORVEX_IGNORE_LOCAL_CHANGES, PT_BOOLEAN), value);
    return value && value->Value.b ? TRUE : FALSE;
}

void KorvexMailItemBase::IgnoreLocalChanges(BOOL ignore, BOOL save)
{
    if (!CheckInner(L"Korvex::Mapi::KorvexMailItemBase::IgnoreLocalChanges")) {
        return;
    }
    SPropValue value{};
    value.Value.b = static_cast<unsigned short>(ignore ? TRUE : FALSE);
    WriteProp(Tag(NamedProps::PR_KORVEX_IGNORE_LOCAL_CHANGES, PT_BOOLEAN), value);
    if (save) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"calling WrapSaveChanges()");
        Save();
    }
}

ULONG KorvexMailItemBase::DocVersion()
{
    if (!CheckInner(L"Korvex::Mapi::KorvexMailItemBase::DocVersion")) {
        return 0;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = ReadProp(Tag(NamedProps::PR_KORVEX_DOC_VERSION, PT_LONG), value);
    return hr == S_OK && value ? static_cast<ULONG>(value->Value.l) : 0;
}

void KorvexMailItemBase::DocVersion(ULONG version)
{
    const wchar_t *name = L"Korvex::Mapi::KorvexMailItemBase::DocVersion";
    if (!CheckInner(name)) {
        return;
    }
    SPropValue value{};
    value.Value.l = static_cast<LONG>(version);
    const HRESULT hr = WriteProp(Tag(NamedProps::PR_KORVEX_DOC_VERSION, PT_LONG), value);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(name)(L"SetProps failed setting doc version to %d, hr: %x", version, hr);
    }
    Save();
}

wchar_t *KorvexMailItemBase::DocName()
{
    if (!CheckInner(L"Korvex::Mapi::KorvexMailItemBase::DocName")) {
        return nullptr;
    }
    ScopedBuffer<SPropValue> value;
    ReadProp(PR_SUBJECT_W, value);
    wchar_t *copy = nullptr;
    if (value && value->Value.lpszW) {
        Util::CopyString(copy, value->Value.lpszW);
    }
    return copy;
}

void KorvexMailItemBase::DocName(wchar_t *name)
{
    WriteText(PR_SUBJECT_W, name, L"Korvex::Mapi::KorvexMailItemBase::DocName",
              L"SetProps failed setting doc name to %s, hr: %x", nullptr);
}

void KorvexMailItemBase::WriteText(ULONG tag, wchar_t *text, const wchar_t *function, const wchar_t *writeFailure,
                                   const wchar_t *saveFailure)
{
    if (!CheckInner(function)) {
        return;
    }
    if (!text) {
        KVX_RPC_ERROR(function)(L"no text given");
        return;
    }
    SPropValue value{};
    value.Value.lpszW = text;
    HRESULT hr = WriteProp(tag, value);
    if (FAILED(hr) && writeFailure) {
        KVX_RPC_ERROR(function)(writeFailure, text, hr);
    }
    hr = Save();
    if (FAILED(hr) && saveFailure) {
        KVX_RPC_ERROR(function)(saveFailure, text, hr);
    }
}

long KorvexMailItemBase::Sensitivity()
{
    const wchar_t *name = L"Korvex::Mapi::KorvexMailItemBase::Sensitivity";
    if (!CheckInner(name)) {
        return -1;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = ReadProp(PR_SENSITIVITY, value);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(name)(L"failed: %x", hr);
        return -1;
    }
    return value ? value->Value.l : -1;
}

void KorvexMailItemBase::GetDeliveryTime(wchar_t *&text)
{
    text = nullptr;
    if (!CheckInner(L"Korvex::Mapi::KorvexMailItemBase::GetDeliveryTime")) {
        return;
    }
    ScopedBuffer<SPropValue> value;
    ReadProp(PR_MESSAGE_DELIVERY_TIME, value);
    if (!value) {
        return;
    }
    long long seconds = 0;
    Util::FileTimeToUnixTime64(value->Value.ft, seconds);
    wchar_t digits[32] = {};
    swprintf(digits, std::size(digits), L"%lld000", seconds);
    Memory::CopyString(text, digits);
}

void KorvexMailItemBase::DumpForParent(IMsgStore *store, const wchar_t *function)
{
    if (g_logger.GetLogDetailCmntMsgInfo()) {
        const std::string caption(function, function + wcslen(function));
        DumpMessageInfo(m_pInner, store, caption.c_str());
    }
}

IMAPIFolder *KorvexMailItemBase::OpenParentFolder(IMAPIContainer *folder, IMsgStore *store, const wchar_t *function)
{
    if (!CheckInner(function)) {
        return nullptr;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT read = ReadProp(PR_PARENT_ENTRYID, value);
    if (!value) {
        KVX_RPC_ERROR(function)(L"GetProps() failed for PR_PARENT_ENTRYID, hr: %x", read);
        DumpForParent(store, function);
        return nullptr;
    }
    const SBinary &id = value->Value.bin;
    ULONG type = 0;
    IUnknown *opened = nullptr;
    HRESULT hr = MAPI_E_INVALID_PARAMETER;
    if (folder) {
        hr = folder->OpenEntry(id.cb, reinterpret_cast<ENTRYID *>(id.lpb), nullptr, MAPI_BEST_ACCESS, &type, &opened);
    } else if (store) {
        hr = store->OpenEntry(id.cb, reinterpret_cast<ENTRYID *>(id.lpb), nullptr, MAPI_BEST_ACCESS, &type, &opened);
    }
    if (FAILED(hr) || !opened) {
        KVX_RPC_ERROR(function)(L"OpenEntry() failed for parent folder, hr: %x", hr);
        DumpBinary(L"parent entry id", Util::LogBits::Error, kSource, function, __LINE__, id.cb, id.lpb, kDumpLimit);
        DumpForParent(store, function);
        return nullptr;
    }
    return reinterpret_cast<IMAPIFolder *>(opened);
}

}  // namespace Korvex::Mapi
