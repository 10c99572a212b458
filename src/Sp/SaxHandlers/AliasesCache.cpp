#include "SaxHandlers/AliasesCache.h"

#include <mapiutil.h>

#include <ctime>

#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "ScopedRowSet.h"
#include "Sync/SynchronizerLog.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\AliasesCache.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

}  // namespace

AliasesCache &AliasesCache::Instance()
{
    // Made once, also when two threads ask first at the same moment.
    static AliasesCache cache;
    return cache;
}

LONGLONG AliasesCache::Now() const { return m_clock ? m_clock() : static_cast<LONGLONG>(time(nullptr)); }

ULONGLONG AliasesCache::RefreshInterval() const
{
    return m_refreshForTesting ? m_refreshForTesting : Mapi::GetAliasRefreshIntervalSecs();
}

void AliasesCache::Clear()
{
    Util::AutoCriticalSection guard(m_csCache);
    m_aliases.clear();
    m_refreshed.clear();
}

Mail::AliasSet AliasesCache::GetAliasesForOwner(const std::wstring &owner, IMAPITable *galTable,
                                                Mapi::NamedProps *names)
{
    const LONGLONG now = Now();
    {
        Util::AutoCriticalSection guard(m_csCache);
        const auto cached = m_aliases.find(owner);
        const auto refreshed = m_refreshed.find(owner);
        if (cached != m_aliases.end() && refreshed != m_refreshed.end() && now >= refreshed->second &&
            static_cast<ULONGLONG>(now - refreshed->second) < RefreshInterval()) {
            return cached->second;
        }
    }
    Mail::AliasSet fresh;
    _GetAliasesFromGAL(fresh, owner, galTable, names);
    if (fresh.empty()) {
        Comment()(L"Adding owner to aliases: %s", owner.c_str());
        fresh.insert(owner);
    }
    Util::AutoCriticalSection guard(m_csCache);
    m_refreshed[owner] = Now();
    m_aliases[owner] = fresh;
    return fresh;
}

void AliasesCache::_GetAliasesFromGAL(Mail::AliasSet &aliases, const std::wstring &owner, IMAPITable *galTable,
                                      Mapi::NamedProps *names)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::AliasesCache::_GetAliasesFromGAL";
    if (!galTable || !names || owner.empty()) {
        return;
    }
    const ULONG aliasTag = names->GetPropTag(Mapi::NamedProps::PR_CONTACT_MAIL_ALIASES, PT_MV_UNICODE);
    const ULONG idTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
    SizedSPropTagArray(2, columns) = {2, {idTag, aliasTag}};
    HRESULT hr = galTable->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), TBL_BATCH);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"SetColumns failed. hr = 0x%08x", static_cast<unsigned>(hr));
        return;
    }
    // A contact matches when one of its aliases is the owner's address, whatever the case.
    SPropValue pattern{};
    pattern.ulPropTag = CHANGE_PROP_TYPE(aliasTag, PT_UNICODE);
    pattern.Value.lpszW = const_cast<wchar_t *>(owner.c_str());
    SRestriction restriction{};
    restriction.rt = RES_CONTENT;
    restriction.res.resContent.ulFuzzyLevel = FL_FULLSTRING | FL_IGNORECASE;
    restriction.res.resContent.ulPropTag = aliasTag;
    restriction.res.resContent.lpProp = &pattern;
    hr = galTable->Restrict(&restriction, TBL_BATCH);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"Restrict failed. hr = 0x%08x", static_cast<unsigned>(hr));
        return;
    }
    galTable->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
    Util::ScopedRowSet rows;
    hr = galTable->QueryRows(1, 0, rows.Out());
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"QueryRows failed. hr = 0x%08x", static_cast<unsigned>(hr));
        return;
    }
    if (!rows || rows->cRows == 0 || rows->aRow[0].cValues < 2 || rows->aRow[0].lpProps[1].ulPropTag != aliasTag) {
        Comment()(L"We have not found any aliases");
        return;
    }
    const SPropValue &found = rows->aRow[0].lpProps[1];
    for (ULONG i = 0; i < found.Value.MVszW.cValues; ++i) {
        const wchar_t *alias = found.Value.MVszW.lppszW[i];
        if (alias && *alias) {
            Comment()(L"Adding alias from GAL: %s", alias);
            aliases.insert(alias);
        }
    }
}

}  // namespace Korvex::Sync::SaxHandlers
