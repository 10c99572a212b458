// The handler's revision bookkeeping and its date rule for conflicts with pending local changes,
// which every writer of the sync handlers shares.
#include "SaxHandlers/SyncSAXHandler.h"

#include <mapiutil.h>

#include <climits>
#include <cwctype>
#include <vector>

#include "IdMap/IdMapper.h"
#include "Mapi/Memory.h"
#include "Mapi/KorvexMailItemBase.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\SyncSAXHandlerRevisions.cpp";

TraceVarArgs Comment() { return SynchronizerLog::Comment(); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }

// The revision as a number; false for a missing text or one that is no decimal number.
bool RevisionNumber(const wchar_t *text, long long &value) { return text && ParseDecimal(text, value); }

long long Ticks(const FILETIME &time)
{
    return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

bool IsZero(const FILETIME &time) { return time.dwLowDateTime == 0 && time.dwHighDateTime == 0; }

}  // namespace

void SyncSAXHandler::AddKorvexReplicationId(long id, const wchar_t *revision, int orphan)
{
    if (orphan) {
        if (m_uidMap.IsEmpty()) {
            Comment()(L"UID map is empty for orphan appointment.");
            return;
        }
        for (auto &entry : m_uidMap) {
            std::vector<BYTE> eid;
            entry.second.GetEntryId(eid);
            Util::ScopedInterface<IMessage> message;
            ULONG type = 0;
            if (!m_pStore || eid.empty() ||
                FAILED(m_pStore->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(eid.data()),
                                           &IID_IMessage, MAPI_MODIFY, &type,
                                           reinterpret_cast<IUnknown **>(message.Out()))) ||
                !message) {
                Comment()(L"Message does not exist.");
                continue;
            }
            Mapi::KorvexMailItemBase(message.Get()).ReplicationId(const_cast<wchar_t *>(revision));
        }
        return;
    }
    ULONG type = 0;
    IUnknown *object = nullptr;
    if (!m_pIdMapper || !m_pIdMapper->Get(id, &type, &object) || !object) {
        return;
    }
    Util::ScopedInterface<IUnknown> held(object);
    Mapi::KorvexMailItemBase(static_cast<IMAPIProp *>(object)).ReplicationId(const_cast<wchar_t *>(revision));
}

int SyncSAXHandler::CheckReplicationIDForUpdate(long id, const wchar_t *revision, int orphan)
{
    long long server = 0;
    if (!RevisionNumber(revision, server)) {
        return 1;
    }
    Util::ScopedInterface<IMAPIProp> object;
    if (orphan) {
        if (m_uidMap.IsEmpty()) {
            Comment()(L"UID map is empty for orphan appointment.");
            return 1;
        }
        std::vector<BYTE> eid;
        m_uidMap.begin()->second.GetEntryId(eid);
        ULONG type = 0;
        if (!m_pStore || eid.empty() ||
            FAILED(m_pStore->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(eid.data()),
                                       &IID_IMAPIProp, 0, &type, reinterpret_cast<IUnknown **>(object.Out())))) {
            return 1;
        }
    } else {
        ULONG type = 0;
        IUnknown *found = nullptr;
        if (!m_pIdMapper || !m_pIdMapper->Get(id, &type, &found) || !found) {
            return 1;
        }
        object.Reset(static_cast<IMAPIProp *>(found));
    }
    if (!object) {
        return 1;
    }
    Mapi::KorvexMailItemBase item(object.Get());
    long long local = 0;
    if (!RevisionNumber(item.ReplicationId(), local)) {
        return 1;
    }
    Comment()(L"mid(%d), src(%I64d), sync(%I64d)", static_cast<int>(id), local, server);
    if (local < server) {
        Comment()(L"the server has a newer version of this object");
        return 1;
    }
    Comment()(L"the server value is smaller or equal to ours, we don't need to do anything");
    return 0;
}

int SyncSAXHandler::DoesServerWinConflict(IMAPIProp *local, const FILETIME &serverChange)
{
    if (IsZero(serverChange) || IsZero(m_ftAnswerDate) || !local) {
        return 1;
    }
    Mapi::KorvexMailItemBase item(local);
    FILETIME modified{};
    Util::ScopedBuffer<SPropValue> value;
    if (SUCCEEDED(HrGetOneProp(local, PR_LAST_MODIFICATION_TIME, value.Out())) && value &&
        value->ulPropTag == PR_LAST_MODIFICATION_TIME) {
        modified = value->Value.ft;
    } else {
        modified = item.KorvexLastModified();
    }
    if (IsZero(modified)) {
        return 1;
    }
    // A handler built without a sync start measures the local change's age from now.
    FILETIME reference = m_ftSyncStart;
    if (IsZero(reference)) {
        GetSystemTimeAsFileTime(&reference);
    }
    const long long localAge = Ticks(reference) - Ticks(modified);
    const long long serverAge = Ticks(m_ftAnswerDate) - Ticks(serverChange);
    return localAge >= serverAge ? 1 : 0;
}

void SyncSAXHandler::ReadIdsAttribute(ISAXAttributes *attributes, std::vector<long> &ids)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::ReadIdsAttribute";
    std::wstring text;
    if (!FindSaxAttribute(attributes, L"ids", text)) {
        return;
    }
    size_t refused = 0;
    std::wstring first;
    size_t from = 0;
    while (from <= text.size()) {
        size_t end = text.find(L',', from);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        size_t begin = from;
        size_t last = end;
        while (begin < last && iswspace(text[begin])) {
            ++begin;
        }
        while (last > begin && iswspace(text[last - 1])) {
            --last;
        }
        const std::wstring entry = text.substr(begin, last - begin);
        long long value = 0;
        if (!entry.empty() && ParseDecimal(entry, value) && value >= LONG_MIN && value <= LONG_MAX) {
            ids.push_back(static_cast<long>(value));
        } else if (!entry.empty() || end < text.size() || from > 0) {
            if (refused++ == 0) {
                first = entry;
            }
        }
        from = end + 1;
    }
    if (refused > 0) {
        Warning(function, __LINE__)(L"%d entries of ids are no item ids (the first: '%s'); they are left out",
                                    static_cast<int>(refused), first.c_str());
    }
}

}  // namespace Korvex::Sync::SaxHandlers
