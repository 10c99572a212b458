#include "Objects/CFolderSnapShot.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>
#include <utility>

#include "Logging/CLogBlock.h"
#include "Mapi/KorvexMailItem.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Objects/ObjectLog.h"
#include "ScopedInterface.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Objects\\CFolderSnapShot.cpp";
constexpr const wchar_t *kFill = L"Korvex::Store::CFolderSnapShot::Fill";

}  // namespace

CFolderSnapShot::CFolderSnapShot() = default;

CFolderSnapShot::CFolderSnapShot(const SBinary &entryId)
{
    if (entryId.cb && entryId.lpb &&
        SUCCEEDED(Mapi::Memory::AllocateBuffer(entryId.cb, reinterpret_cast<void **>(&m_eid.lpb))) && m_eid.lpb) {
        std::memcpy(m_eid.lpb, entryId.lpb, entryId.cb);
        m_eid.cb = entryId.cb;
    }
}

CFolderSnapShot::~CFolderSnapShot() { Free(); }

CFolderSnapShot::CFolderSnapShot(CFolderSnapShot &&other) noexcept { *this = std::move(other); }

CFolderSnapShot &CFolderSnapShot::operator=(CFolderSnapShot &&other) noexcept
{
    if (this != &other) {
        Free();
        m_folderId = std::exchange(other.m_folderId, 0);
        m_pMessages = std::exchange(other.m_pMessages, nullptr);
        m_eid = std::exchange(other.m_eid, SBinary{0, nullptr});
        m_cChildren = std::exchange(other.m_cChildren, 0);
        m_children = std::move(other.m_children);
    }
    return *this;
}

void CFolderSnapShot::Free()
{
    if (m_pMessages) {
        FreeProws(m_pMessages);
        m_pMessages = nullptr;
    }
    Mapi::Memory::FreeBuffer(m_eid.lpb);
    m_eid = SBinary{0, nullptr};
    m_children.clear();
    m_cChildren = 0;
}

HRESULT CFolderSnapShot::Fill(IMsgStore *store, Mapi::NamedProps *names, int depth)
{
    CLogBlock block(AreaMAPI, FnInternal, kFill, L"");
    ULONG type = 0;
    Util::ScopedInterface<IMAPIFolder> folder;
    if (!store || !m_eid.cb ||
        FAILED(store->OpenEntry(m_eid.cb, reinterpret_cast<ENTRYID *>(m_eid.lpb), &IID_IMAPIFolder, 0, &type,
                                reinterpret_cast<IUnknown **>(folder.Out()))) ||
        !folder) {
        ObjectLog::Error(kSource, kFill, __LINE__)(L"Couldn't find folder.");
        return MAPI_E_NOT_FOUND;
    }
    const long id = Mapi::KorvexMailItem(folder.Get(), store).KorvexId();
    m_folderId = id == static_cast<long>(MAPI_E_NOT_FOUND) ? 0 : id;
    if (!m_folderId) {
        ObjectLog::Comment()(L"No folder ID.");
        return S_OK;
    }
    const ULONG idTag = names ? names->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG) : PROP_TAG(PT_ERROR, 0);
    Util::ScopedInterface<IMAPITable> contents;
    HRESULT hr = folder->GetContentsTable(MAPI_UNICODE, contents.Out());
    if (FAILED(hr) || !contents) {
        ObjectLog::Error(kSource, kFill, __LINE__)(L"GetContentsTable failed.");
        return FAILED(hr) ? hr : E_FAIL;
    }
    SizedSPropTagArray(2, messageColumns) = {2, {idTag, PR_MESSAGE_CLASS_W}};
    hr = HrQueryAllRows(contents.Get(), reinterpret_cast<SPropTagArray *>(&messageColumns), nullptr, nullptr, 0,
                        &m_pMessages);
    if (FAILED(hr)) {
        ObjectLog::Error(kSource, kFill, __LINE__)(L"CT QueryRows failed.");
        return hr;
    }
    ObjectLog::Comment()(L"%d messages recorded.", m_pMessages ? static_cast<int>(m_pMessages->cRows) : 0);
    Util::ScopedInterface<IMAPITable> hierarchy;
    hr = folder->GetHierarchyTable(MAPI_UNICODE, hierarchy.Out());
    if (FAILED(hr) || !hierarchy) {
        ObjectLog::Error(kSource, kFill, __LINE__)(L"GetHierarchyTable failed.");
        return FAILED(hr) ? hr : E_FAIL;
    }
    SizedSPropTagArray(1, folderColumns) = {1, {PR_ENTRYID}};
    SRowSet *rows = nullptr;
    hr = HrQueryAllRows(hierarchy.Get(), reinterpret_cast<SPropTagArray *>(&folderColumns), nullptr, nullptr, 0, &rows);
    if (FAILED(hr) || !rows) {
        ObjectLog::Error(kSource, kFill, __LINE__)(L"HT QueryRows failed.");
        return FAILED(hr) ? hr : E_FAIL;
    }
    m_children.reserve(rows->cRows);
    for (ULONG r = 0; r < rows->cRows && depth < kDepthLimit; ++r) {
        const SPropValue &eid = rows->aRow[r].lpProps[0];
        if (eid.ulPropTag != PR_ENTRYID || !eid.Value.bin.cb) {
            continue;
        }
        m_children.emplace_back(eid.Value.bin);
        m_children.back().Fill(store, names, depth + 1);
    }
    m_cChildren = static_cast<ULONG>(m_children.size());
    FreeProws(rows);
    ObjectLog::Comment()(L"%d folders recorded.", static_cast<int>(m_cChildren));
    return S_OK;
}

}  // namespace Korvex::Store
