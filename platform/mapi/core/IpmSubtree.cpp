#include "IpmSubtree.h"

#include "common/ComPtr.h"
#include "common/HResultError.h"

#include <mapiguid.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>
#include <memory>

namespace KvxMapi {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;

namespace {

constexpr ULONG kAppointments = PROP_TAG(PT_BINARY, 0x36D0);
constexpr ULONG kContacts = PROP_TAG(PT_BINARY, 0x36D1);
constexpr ULONG kJournal = PROP_TAG(PT_BINARY, 0x36D2);
constexpr ULONG kNotes = PROP_TAG(PT_BINARY, 0x36D3);
constexpr ULONG kTasks = PROP_TAG(PT_BINARY, 0x36D4);
constexpr ULONG kDrafts = PROP_TAG(PT_BINARY, 0x36D7);

struct FreeBuffer {
    void operator()(void *p) const { MAPIFreeBuffer(p); }
};
template <class T>
using MapiBuffer = std::unique_ptr<T, FreeBuffer>;

std::vector<BYTE> BinaryProp(IMAPIProp *object, ULONG tag)
{
    LPSPropValue raw = nullptr;
    if (FAILED(HrGetOneProp(object, tag, &raw))) {
        return {};
    }
    MapiBuffer<SPropValue> value(raw);
    return std::vector<BYTE>(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
}

void SetBinary(IMAPIProp *object, ULONG tag, std::vector<BYTE> &bytes)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.bin = {static_cast<ULONG>(bytes.size()), bytes.data()};
    HResultError::Check(HrSetOneProp(object, &v));
    object->SaveChanges(KEEP_OPEN_READWRITE);  // folders and stores may keep it already
}

LPENTRYID Eid(std::vector<BYTE> &id) { return reinterpret_cast<LPENTRYID>(id.data()); }

ComPtr<IMAPIFolder> OpenFolder(IMsgStore *store, std::vector<BYTE> &id)
{
    ULONG type = 0;
    ComPtr<IMAPIFolder> folder;
    if (id.empty() || FAILED(store->OpenEntry(static_cast<ULONG>(id.size()), Eid(id), &IID_IMAPIFolder, MAPI_MODIFY,
                                              &type, reinterpret_cast<LPUNKNOWN *>(folder.Put()))) ||
        type != MAPI_FOLDER) {
        return {};
    }
    return folder;
}

// A folder of that name below parent, the existing one when there is one.
std::vector<BYTE> CreateFolder(IMAPIFolder *parent, const wchar_t *name, const wchar_t *containerClass)
{
    ComPtr<IMAPIFolder> folder;
    HResultError::Check(parent->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(name)),
                                             nullptr, nullptr, MAPI_UNICODE | OPEN_IF_EXISTS, folder.Put()));
    if (containerClass) {
        SPropValue v{};
        v.ulPropTag = PR_CONTAINER_CLASS_W;
        v.Value.lpszW = const_cast<wchar_t *>(containerClass);
        folder->SetProps(1, &v, nullptr);
        folder->SaveChanges(KEEP_OPEN_READWRITE);
    }
    std::vector<BYTE> id = BinaryProp(folder.Get(), PR_ENTRYID);
    if (id.empty()) {
        throw HResultError(MAPI_E_CALL_FAILED);
    }
    return id;
}

}  // namespace

std::vector<IpmSubtree::Folder> IpmSubtree::Folders(bool full)
{
    std::vector<Folder> out{{0, L"Inbox", L"IPF.Note", true},
                            {PR_IPM_OUTBOX_ENTRYID, L"Outbox", L"IPF.Note", true},
                            {PR_IPM_SENTMAIL_ENTRYID, L"Sent Items", L"IPF.Note", true},
                            {PR_IPM_WASTEBASKET_ENTRYID, L"Deleted Items", L"IPF.Note", true}};
    if (full) {
        out.insert(out.end(), {{kAppointments, L"Calendar", L"IPF.Appointment", false},
                               {kContacts, L"Contacts", L"IPF.Contact", false},
                               {kDrafts, L"Drafts", L"IPF.Note", false},
                               {kJournal, L"Journal", L"IPF.Journal", false},
                               {kNotes, L"Notes", L"IPF.StickyNote", false},
                               {kTasks, L"Tasks", L"IPF.Task", false}});
    }
    return out;
}

std::vector<BYTE> IpmSubtree::EnsureSubtree()
{
    std::vector<BYTE> id = BinaryProp(m_store, PR_IPM_SUBTREE_ENTRYID);
    if (OpenFolder(m_store, id)) {
        return id;
    }
    ULONG type = 0;
    ComPtr<IMAPIFolder> root;
    HResultError::Check(m_store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_MODIFY, &type,
                                           reinterpret_cast<LPUNKNOWN *>(root.Put())));
    id = CreateFolder(root.Get(), L"Top of Personal Folders", nullptr);
    SetBinary(m_store, PR_IPM_SUBTREE_ENTRYID, id);
    return id;
}

std::vector<BYTE> IpmSubtree::EnsureFolder(IMAPIFolder *ipm, const Folder &folder, IMAPIProp *holder)
{
    if (!folder.tag) {
        // The Inbox is the receive folder of "IPM" (without one the store answers its root).
        ULONG cb = 0;
        LPENTRYID raw = nullptr;
        LPTSTR rawClass = nullptr;
        if (SUCCEEDED(m_store->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"IPM")), MAPI_UNICODE,
                                                &cb, &raw, &rawClass))) {
            MapiBuffer<ENTRYID> eid(raw);
            MapiBuffer<TCHAR> explicitClass(rawClass);
            const auto *text = reinterpret_cast<const wchar_t *>(rawClass);
            std::vector<BYTE> id(reinterpret_cast<BYTE *>(raw), reinterpret_cast<BYTE *>(raw) + cb);
            if (text && *text && OpenFolder(m_store, id)) {
                return id;
            }
        }
        std::vector<BYTE> id = CreateFolder(ipm, folder.name, folder.containerClass);
        HResultError::Check(m_store->SetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"IPM")),
                                                      MAPI_UNICODE, static_cast<ULONG>(id.size()), Eid(id)));
        return id;
    }
    std::vector<BYTE> id = BinaryProp(holder, folder.tag);
    if (OpenFolder(m_store, id)) {
        return id;
    }
    id = CreateFolder(ipm, folder.name, folder.containerClass);
    SetBinary(holder, folder.tag, id);
    return id;
}

std::vector<std::pair<ULONG, std::vector<BYTE>>> IpmSubtree::Validate(bool full)
{
    std::vector<std::pair<ULONG, std::vector<BYTE>>> out;
    std::vector<BYTE> subtree = EnsureSubtree();
    out.emplace_back(PR_IPM_SUBTREE_ENTRYID, subtree);
    ComPtr<IMAPIFolder> ipm = OpenFolder(m_store, subtree);
    if (!ipm) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    ULONG type = 0;
    ComPtr<IMAPIFolder> root;
    HResultError::Check(m_store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_MODIFY, &type,
                                           reinterpret_cast<LPUNKNOWN *>(root.Put())));
    ComPtr<IMAPIFolder> inbox;
    for (const Folder &folder : Folders(full)) {
        IMAPIProp *holder = folder.onStore ? static_cast<IMAPIProp *>(m_store) : root.Get();
        std::vector<BYTE> id = EnsureFolder(ipm.Get(), folder, holder);
        if (!folder.tag) {
            inbox = OpenFolder(m_store, id);
            continue;
        }
        if (!folder.onStore && inbox && BinaryProp(inbox.Get(), folder.tag) != id) {
            SetBinary(inbox.Get(), folder.tag, id);
        }
        out.emplace_back(folder.tag, std::move(id));
    }
    return out;
}

}  // namespace KvxMapi
