#include "Mapi/Folder.h"

#include <mapiguid.h>

#include <cwchar>

#include "KorvexTrace.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Mapi/PropRead.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Mapi {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::LogBits::AreaMAPI;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\Folder.cpp";
const wchar_t kNullName[] = L"(null)";
// PR_ATTR_HIDDEN, which the platform's headers lack.
constexpr ULONG kHiddenTag = PROP_TAG(PT_BOOLEAN, 0x10F4);

const wchar_t kConstructor[] = L"Korvex::Mapi::Folder::Folder";

// A one-entry list over the caller's entry id.
struct OneEntry {
    SBinary id;
    ENTRYLIST list;
    OneEntry(ULONG cb, BYTE *entryId) : id{cb, entryId}, list{1, &id} {}
};

struct ContainerKind {
    const wchar_t *kind;
    const wchar_t *containerClass;
    Mail::MailItemType type;
};

const ContainerKind kKinds[] = {
    {L"contact", L"IPF.Contact", Mail::Item_Contact},
    {L"appointment", L"IPF.Appointment", Mail::Item_Appointment},
    {L"task", L"IPF.Task", Mail::Item_Task},
    {L"document", L"IPF.StickyNote", Mail::Item_StickyNote},
};

}  // namespace

Folder::Folder(SBinary *entryId, IMsgStore *store) : KorvexMailItem(entryId, store)
{
    CLogBlock block(AreaMAPI, Util::LogBits::FnCtorDtor, kConstructor, L"");
    // Anything but a folder would be driven through the wrong interface: such an entry leaves the
    // access object empty.
    if (m_pInner) {
        IMAPIFolder *folder = nullptr;
        if (FAILED(m_pInner->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void **>(&folder))) || !folder) {
            KVX_RPC_ERROR(kConstructor)(L"the entry is not a folder");
            m_pInner->Release();
            m_pInner = nullptr;
        } else {
            m_pInner->Release();
            m_pInner = folder;
        }
    }
}

Folder::Folder(IMAPIFolder *folder, IMsgStore *store) : KorvexMailItem(folder, store)
{
    CLogBlock block(AreaMAPI, Util::LogBits::FnCtorDtor, kConstructor, L"");
}

Folder::Folder(const Folder &other) : KorvexMailItem(other.m_pInner, other.m_pStore)
{
    CLogBlock block(AreaMAPI, Util::LogBits::FnCtorDtor, kConstructor, L"");
    if (!m_pNamedProps) {
        m_pNamedProps = other.m_pNamedProps;
    }
}

void Folder::Touch()
{
    UpdateFolderModificationTime(m_pInner, m_pNamedProps);
}

HRESULT Folder::WriteAndSave(ULONG count, SPropValue *values, const wchar_t *function, const wchar_t *writeFailure,
                             const wchar_t *saveFailure)
{
    HRESULT hr = WrapSetProps(m_pInner, count, values, nullptr, m_pNamedProps);
    if (hr != S_OK && writeFailure) {
        KVX_RPC_ERROR(function)(writeFailure, hr);
    }
    if (FAILED(hr)) {
        return hr;
    }
    hr = Save();
    if (hr != S_OK && saveFailure) {
        KVX_RPC_ERROR(function)(saveFailure, hr);
    }
    return hr;
}

HRESULT Folder::Update(wchar_t *name)
{
    if (!CheckInner(L"Korvex::Mapi::Folder::Update")) {
        return E_FAIL;
    }
    SPropValue value{};
    value.ulPropTag = PR_DISPLAY_NAME_W;
    value.Value.lpszW = name;
    return WriteAndSave(1, &value, L"Korvex::Mapi::Folder::Update", nullptr, nullptr);
}

HRESULT Folder::FolderName(wchar_t **out)
{
    if (!out) {
        return E_INVALIDARG;
    }
    if (!CheckInner(L"Korvex::Mapi::Folder::FolderName")) {
        Memory::CopyString(*out, kNullName);
        return S_OK;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = ReadProp(PR_DISPLAY_NAME_W, value);
    Memory::CopyString(*out, value && value->Value.lpszW ? value->Value.lpszW : kNullName);
    return hr;
}

BOOL Folder::MoveMessage(ULONG cb, BYTE *entryId, Folder &target)
{
    if (!CheckInner(L"Korvex::Mapi::Folder::MoveMessage") || !target.Exists()) {
        return FALSE;
    }
    OneEntry entry(cb, entryId);
    const HRESULT hr = MapiFolder()->CopyMessages(&entry.list, nullptr, target.MapiFolder(), 0, nullptr, MESSAGE_MOVE);
    Touch();
    return hr == S_OK ? TRUE : FALSE;
}

BOOL Folder::MoveFolder(ULONG cb, BYTE *entryId, Folder &target)
{
    if (!CheckInner(L"Korvex::Mapi::Folder::MoveFolder") || !target.Exists()) {
        return FALSE;
    }
    const HRESULT hr = MapiFolder()->CopyFolder(cb, reinterpret_cast<ENTRYID *>(entryId), nullptr, target.MapiFolder(),
                                                nullptr, 0, nullptr, FOLDER_MOVE | COPY_SUBFOLDERS | MAPI_UNICODE);
    return hr == S_OK ? TRUE : FALSE;
}

IMessage *Folder::CopyMessage(ULONG cb, BYTE *entryId)
{
    if (!CheckInner(L"Korvex::Mapi::Folder::CopyMessage") || !m_pStore) {
        return nullptr;
    }
    IMessage *created = nullptr;
    if (FAILED(MapiFolder()->CreateMessage(nullptr, 0, &created)) || !created) {
        return nullptr;
    }
    ScopedInterface<IMessage> copy(created);
    ULONG type = 0;
    IUnknown *opened = nullptr;
    HRESULT hr = m_pStore->OpenEntry(cb, reinterpret_cast<ENTRYID *>(entryId), nullptr, MAPI_BEST_ACCESS, &type, &opened);
    ScopedInterface<IMAPIProp> source(reinterpret_cast<IMAPIProp *>(opened));
    if (FAILED(hr) || !source) {
        return nullptr;
    }
    source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, copy.Get(), 0, nullptr);
    WrapSaveChanges(source.Get(), 0, FALSE);
    WrapSaveChanges(copy.Get(), KEEP_OPEN_READWRITE, FALSE);
    source.Reset();
    Touch();
    IMessage *result = copy.Get();
    copy.m_pHeld = nullptr;  // handed to the caller
    return result;
}

void Folder::DeleteMessage(ULONG cb, BYTE *entryId)
{
    const wchar_t *function = L"Korvex::Mapi::Folder::DeleteMessage";
    if (!CheckInner(function)) {
        return;
    }
    OneEntry entry(cb, entryId);
    const HRESULT hr = MapiFolder()->DeleteMessages(&entry.list, 0, nullptr, 0);
    if (hr != S_OK) {
        KVX_RPC_ERROR(function)(L"DeleteMessages returned %08x", hr);
    }
    Touch();
}

HRESULT Folder::DeleteFolder(ULONG cb, BYTE *entryId)
{
    if (!CheckInner(L"Korvex::Mapi::Folder::DeleteFolder")) {
        return E_FAIL;
    }
    const HRESULT hr =
        WrapDeleteFolder(MapiFolder(), cb, reinterpret_cast<ENTRYID *>(entryId), 0, nullptr, DEL_FOLDERS | DEL_MESSAGES);
    Touch();
    return hr;
}

HRESULT Folder::IsSearchFolder(int *out)
{
    if (!CheckInner(L"Korvex::Mapi::Folder::IsSearchFolder")) {
        return E_FAIL;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = ReadProp(PR_FOLDER_TYPE, value);
    if (value && out) {
        *out = value->Value.l == FOLDER_SEARCH;
    }
    return hr;
}

HRESULT Folder::IsHiddenFolder(int *out)
{
    if (!CheckInner(L"Korvex::Mapi::Folder::IsHiddenFolder")) {
        return E_FAIL;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = ReadProp(kHiddenTag, value);
    if (out) {
        *out = value && value->Value.b ? TRUE : FALSE;
    }
    return hr;
}

void Folder::SetContainerClass(wchar_t *kind)
{
    if (!CheckInner(L"Korvex::Mapi::Folder::SetContainerClass") || !kind) {
        return;
    }
    const wchar_t *containerClass = L"IPF.Note";
    for (const ContainerKind &row : kKinds) {
        if (_wcsicmp(kind, row.kind) == 0) {
            containerClass = row.containerClass;
        }
    }
    SPropValue value{};
    value.ulPropTag = PR_CONTAINER_CLASS_W;
    value.Value.lpszW = const_cast<wchar_t *>(containerClass);
    WriteAndSave(1, &value, L"Korvex::Mapi::Folder::SetContainerClass", nullptr, nullptr);
}

Mail::MailItemType Folder::GetContainerClass()
{
    if (!CheckInner(L"Korvex::Mapi::Folder::GetContainerClass")) {
        return Mail::Item_Message;
    }
    ScopedBuffer<SPropValue> value;
    ReadProp(PR_CONTAINER_CLASS_W, value);
    if (value && value->Value.lpszW) {
        for (const ContainerKind &row : kKinds) {
            if (_wcsicmp(value->Value.lpszW, row.containerClass) == 0) {
                return row.type;
            }
        }
    }
    return Mail::Item_Message;
}

bool Folder::IsRootFolder()
{
    const wchar_t *function = L"Korvex::Mapi::Folder::IsRootFolder";
    if (!CheckInner(function)) {
        return false;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = ReadProp(PR_FOLDER_TYPE, value);
    if (hr != S_OK || !value) {
        KVX_RPC_ERROR(function)(L"Failed to get PR_FOLDER_TYPE");
        return false;
    }
    return value->Value.l == FOLDER_ROOT;
}

BOOL Folder::IsLocalFolder()
{
    if (!CheckInner(L"Korvex::Mapi::Folder::IsLocalFolder")) {
        return FALSE;
    }
    ScopedBuffer<SPropValue> value;
    ReadProp(Tag(NamedProps::PR_KORVEX_LOCAL_FOLDER, PT_BOOLEAN), value);
    return value && value->Value.b ? TRUE : FALSE;
}

}  // namespace Korvex::Mapi
