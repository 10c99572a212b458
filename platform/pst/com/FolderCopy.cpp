#include "FolderCopy.h"

#include "CMAPIFolder.h"
#include "CMessage.h"
#include "Notifier.h"

#include "common/ComPtr.h"
#include "store/EntryId.h"
#include "store/FolderTree.h"
#include "store/MessageIO.h"
#include "store/PropCodec.h"
#include "store/StoreError.h"
#include "store/StoreRegistry.h"

#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>

namespace KvxPst {

using KvxPlatform::ComPtr;

FolderCopy::FolderCopy(SessionPtr session, LPMAPIPROGRESS progress, bool shown)
    : m_session(std::move(session)), m_progress(progress), m_shown(shown)
{
}

FolderCopy::Target FolderCopy::Resolve(IUnknown *dest)
{
    ComPtr<IMAPIProp> prop;
    if (!dest || FAILED(dest->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(prop.Put())))) {
        throw StoreError(MAPI_E_INVALID_PARAMETER);
    }
    LPSPropValue id = nullptr;
    if (FAILED(HrGetOneProp(prop.Get(), PR_ENTRYID, &id)) || !id) {
        return {};
    }
    std::unique_ptr<void, ULONG(WINAPI *)(LPVOID)> keep(id, MAPIFreeBuffer);
    const SBinary &bin = id->Value.bin;
    if (bin.cb != EntryId::kObjectSize || !bin.lpb) {
        return {};
    }
    MAPIUID key;
    std::memcpy(&key, bin.lpb + 4, sizeof(key));
    Target target;
    if (std::memcmp(&key, &m_session->identity.key, sizeof(key)) == 0) {
        target.store = m_session->store;
    } else if (!(target.store = StoreRegistry::Find(key))) {
        return {};
    }
    ULONG nid = 0;
    StoreError::Check(EntryId::ParseObject(bin.cb, bin.lpb, key, nid));
    if (EntryId::KindOf(nid) != kNodeFolder) {
        throw StoreError(MAPI_E_INVALID_PARAMETER);
    }
    target.folder = EntryId::OidOf(nid);
    return target;
}

MessageCopy::Progress FolderCopy::Progress()
{
    if (!m_progress || !m_shown) {
        return {};
    }
    ULONG low = 0, high = 0;
    if (FAILED(m_progress->GetMin(&low)) || FAILED(m_progress->GetMax(&high)) || high <= low) {
        low = 0;
        high = 1000;
    }
    LPMAPIPROGRESS progress = m_progress;
    return [progress, low, high](ULONG done, ULONG total) {
        const ULONG value = total ? low + static_cast<ULONG>(static_cast<ULONGLONG>(high - low) * done / total) : high;
        return progress->Progress(value, done, total) != MAPI_E_USER_CANCEL;
    };
}

void FolderCopy::Publish(ChangeSet &from, ChangeSet &to)
{
    Notifier::Publish(*m_session, from);
    if (&from != &to) {
        Notifier::Publish(*m_session, to);
    }
}

HRESULT FolderCopy::Messages(int64_t folder, const std::vector<int64_t> &messages, IUnknown *dest, bool move)
{
    const Target target = Resolve(dest);
    if (!target.store) {
        ComPtr<IMAPIFolder> other;
        if (FAILED(dest->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void **>(other.Put())))) {
            return MAPI_E_INVALID_PARAMETER;
        }
        return MessagesThrough(folder, messages, other.Get(), move);
    }
    Store &store = *m_session->store;
    ChangeSet from(store), to(*target.store);
    ChangeSet &into = target.store.get() == &store ? from : to;
    size_t done = 0;
    const HRESULT hr = Guard([&]() -> HRESULT {
        done = MessageCopy(store, *target.store, from, into).Messages(messages, target.folder, move, Progress());
        return S_OK;
    });
    Publish(from, into);
    if (FAILED(hr)) {
        return hr;
    }
    return done == messages.size() ? S_OK : MAPI_W_PARTIAL_COMPLETION;
}

HRESULT FolderCopy::Folder(int64_t folder, IUnknown *dest, const std::wstring &newName, bool move, bool subfolders)
{
    const Target target = Resolve(dest);
    if (!target.store) {
        ComPtr<IMAPIFolder> other;
        if (FAILED(dest->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void **>(other.Put())))) {
            return MAPI_E_INVALID_PARAMETER;
        }
        return FolderThrough(folder, other.Get(), newName, move, subfolders || move);
    }
    Store &store = *m_session->store;
    ChangeSet from(store), to(*target.store);
    ChangeSet &into = target.store.get() == &store ? from : to;
    bool stopped = false;
    const HRESULT hr = Guard([&]() -> HRESULT {
        MessageCopy copy(store, *target.store, from, into);
        copy.Folder(folder, target.folder, newName, move, subfolders, Progress());
        stopped = copy.Stopped();
        return S_OK;
    });
    Publish(from, into);
    return SUCCEEDED(hr) && stopped ? MAPI_E_USER_CANCEL : hr;
}

HRESULT FolderCopy::Contents(int64_t folder, IMAPIFolder *dest, bool messages, bool associated, bool subfolders,
                             bool move)
{
    Store &store = *m_session->store;
    HRESULT result = S_OK;
    auto children = [&store, folder](ULONG kind) {
        std::vector<int64_t> out;
        for (const auto &row : store.Children(folder, kind)) {
            out.push_back(row.oid);
        }
        return out;
    };
    for (const auto &[wanted, kind] : {std::pair{messages, kNodeMessage}, std::pair{associated, kNodeAssociated}}) {
        const auto oids = wanted ? children(kind) : std::vector<int64_t>();
        if (!oids.empty()) {
            const HRESULT hr = Messages(folder, oids, dest, move);
            if (FAILED(hr)) {
                return hr;
            }
            result = hr != S_OK ? hr : result;
        }
    }
    if (subfolders) {
        for (int64_t child : children(kNodeFolder)) {
            if (store.FolderType(child) == FOLDER_SEARCH) {
                continue;
            }
            const HRESULT hr = Folder(child, dest, std::wstring(), move, true);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return result;
}

HRESULT FolderCopy::MessagesThrough(int64_t folder, const std::vector<int64_t> &messages, IMAPIFolder *dest, bool move)
{
    Store &store = *m_session->store;
    const auto progress = Progress();
    std::vector<int64_t> copied;
    HRESULT hr = S_OK;
    for (size_t i = 0; i < messages.size() && SUCCEEDED(hr); ++i) {
        hr = Guard([&]() -> HRESULT {
            auto state = MessageIO(store).Load(messages[i]);
            const ULONG kind = state->kind;
            ComPtr<IMessage> source(new CMessage(m_session, state, false, nullptr, nullptr));
            ComPtr<IMessage> target;
            HRESULT step = dest->CreateMessage(nullptr, kind == kNodeAssociated ? MAPI_ASSOCIATED : 0, target.Put());
            if (SUCCEEDED(step)) {
                step = source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, target.Get(), 0, nullptr);
            }
            if (SUCCEEDED(step)) {
                step = target->SaveChanges(0);
            }
            return step;
        });
        if (SUCCEEDED(hr)) {
            copied.push_back(messages[i]);
        } else if (hr == MAPI_E_NOT_FOUND) {
            hr = S_OK;  // gone meanwhile
        }
        if (progress && !progress(static_cast<ULONG>(i + 1), static_cast<ULONG>(messages.size()))) {
            break;
        }
    }
    if (move && !copied.empty()) {
        ChangeSet changes(store);
        const HRESULT removed = Guard([&]() -> HRESULT {
            FolderTree(store, &changes).DeleteMessages(folder, copied);
            return S_OK;
        });
        Notifier::Publish(*m_session, changes);
        hr = FAILED(hr) ? hr : removed;
    }
    if (FAILED(hr)) {
        return hr;
    }
    return copied.size() == messages.size() ? S_OK : MAPI_W_PARTIAL_COMPLETION;
}

HRESULT FolderCopy::FolderThrough(int64_t folder, IMAPIFolder *dest, const std::wstring &name, bool move,
                                  bool subfolders)
{
    Store &store = *m_session->store;
    std::wstring text = name;
    if (text.empty()) {
        auto current = store.LoadProp(folder, PROP_ID(PR_DISPLAY_NAME_W));
        text = current ? PropCodec::TextOf(*current) : std::wstring();
    }
    auto comment = store.LoadProp(folder, PROP_ID(PR_COMMENT_W));
    std::wstring commentText = comment ? PropCodec::TextOf(*comment) : std::wstring();
    ComPtr<IMAPIFolder> created;
    HRESULT hr = dest->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(text.data()),
                                    reinterpret_cast<LPTSTR>(commentText.data()), nullptr, MAPI_UNICODE, created.Put());
    if (FAILED(hr)) {
        return hr;
    }
    // Its own properties, then everything in it, into the new folder.
    ComPtr<IMAPIFolder> source(new CMAPIFolder(m_session, folder, false));
    SizedSPropTagArray(4, skip) = {4, {PR_DISPLAY_NAME_W, PR_CONTAINER_CONTENTS, PR_FOLDER_ASSOCIATED_CONTENTS,
                                       PR_CONTAINER_HIERARCHY}};
    hr = source->CopyTo(0, nullptr, reinterpret_cast<LPSPropTagArray>(&skip), 0, nullptr, &IID_IMAPIFolder,
                        created.Get(), 0, nullptr);
    if (SUCCEEDED(hr)) {
        hr = Contents(folder, created.Get(), true, true, subfolders, false);
    }
    if (SUCCEEDED(hr) && move) {
        auto row = store.Object(folder);
        ChangeSet changes(store);
        hr = Guard([&]() -> HRESULT {
            FolderTree(store, &changes).Delete(row ? row->parent : 0, folder, DEL_FOLDERS | DEL_MESSAGES);
            return S_OK;
        });
        Notifier::Publish(*m_session, changes);
    }
    return hr;
}

}  // namespace KvxPst
