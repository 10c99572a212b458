#include "Sync/CheckSetMigrateKDB.h"

#include <mapiutil.h>

#include <cwchar>
#include <cwctype>
#include <mutex>

#include "Logging/CLogBlock.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/Memory.h"
#include "ScopedBuffer.h"
#include "Sync/MigrationSteps.h"
#include "Threading/AutoCrossProcessLock.h"
#include "Threading/CrossProcessLock.h"

namespace Korvex::Sync {

namespace {

using namespace Migration;

struct MigrationStep {
    const wchar_t *version;
    const wchar_t *name;
    HRESULT (*run)(IMsgStore *store);
};

// In version order; every step runs once per store.
const MigrationStep kSteps[] = {
    {L"1.1.0.0", L"migrate_to_1_1", migrate_to_1_1},
    {L"1.2.0.0", L"migrate_to_1_2", migrate_to_1_2},
    {L"1.3.0.0", L"migrate_to_1_3", migrate_to_1_3},
    {L"1.5.0.0", L"migrate_to_1_5_0_0", migrate_to_1_5_0_0},
    {L"1.5.0.1", L"migrate_to_1_5_0_1", migrate_to_1_5_0_1},
    {L"1.6.0.0", L"migrate_to_1_6_0_0", migrate_to_1_6_0_0},
    {L"1.6.1.0", L"migrate_to_1_6_1_0", migrate_to_1_6_1_0},
    {L"1.7.0.0", L"migrate_to_1_7_0_0", migrate_to_1_7_0_0},
    {L"1.7.0.1", L"migrate_to_1_7_0_1", migrate_to_1_7_0_1},
    {L"1.7.0.2", L"migrate_to_1_7_0_2", migrate_to_1_7_0_2},
    {L"1.7.0.3", L"migrate_to_1_7_0_3", migrate_to_1_7_0_3},
    {L"1.8.0.0", L"migrate_to_1_8_0_0", migrate_to_1_8_0_0},
    {L"1.8.0.1", L"migrate_to_1_8_0_1", migrate_to_1_8_0_1},
};

MigrationStepHook volatile g_stepHook = nullptr;

// More parts than any release writes.
constexpr size_t kMaxParts = 8;

}  // namespace

const wchar_t *MigrationCodeVersion(bool serverSupportsKxs8) { return serverSupportsKxs8 ? L"1.8.0.1" : L"1.7.0.3"; }

std::vector<MigrationStepInfo> MigrationStepTable()
{
    std::vector<MigrationStepInfo> out;
    for (const MigrationStep &step : kSteps) {
        out.push_back({step.version, step.name});
    }
    return out;
}

void SetMigrationStepHook(MigrationStepHook hook) { g_stepHook = hook; }

bool ParseKDBVersion(const wchar_t *text, std::vector<unsigned long> &parts)
{
    parts.clear();
    if (!text || !*text) {
        return false;
    }
    const wchar_t *at = text;
    for (;;) {
        unsigned long part = 0;
        int digits = 0;
        while (*at >= L'0' && *at <= L'9') {
            if (++digits > 9) {
                return false;
            }
            part = part * 10 + static_cast<unsigned long>(*at - L'0');
            ++at;
        }
        if (digits == 0 || parts.size() == kMaxParts) {
            return false;
        }
        parts.push_back(part);
        if (*at == 0) {
            return true;
        }
        if (*at != L'.') {
            return false;
        }
        ++at;
    }
}

int CompareKDBVersions(const std::vector<unsigned long> &a, const std::vector<unsigned long> &b)
{
    for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
        const unsigned long x = i < a.size() ? a[i] : 0;
        const unsigned long y = i < b.size() ? b[i] : 0;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

HRESULT UpdateKDBVersion(IMsgStore *store, ULONG tag, const wchar_t *version)
{
    if (!store || !version) {
        return E_INVALIDARG;
    }
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = const_cast<wchar_t *>(version);
    HRESULT hr = HrSetOneProp(store, &value);
    if (SUCCEEDED(hr)) {
        hr = store->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (FAILED(hr)) {
        Error(L"Korvex::Sync::UpdateKDBVersion", __LINE__)(L"Failed to set KDB Version tag %ls in store. Error 0x%x",
                                                           version, static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT RunMigrationSteps(IMsgStore *store, const wchar_t *storedVersion, const wchar_t *codeVersion)
{
    std::vector<unsigned long> stored;
    std::vector<unsigned long> code;
    if (!store || !storedVersion || !codeVersion || !ParseKDBVersion(storedVersion, stored) ||
        !ParseKDBVersion(codeVersion, code)) {
        return E_INVALIDARG;
    }
    const ULONG tag = Named(store, Mapi::NamedProps::PR_KORVEX_KDB_VERSION, PT_UNICODE);
    for (const MigrationStep &step : kSteps) {
        std::vector<unsigned long> version;
        ParseKDBVersion(step.version, version);
        if (CompareKDBVersions(version, stored) <= 0) {
            continue;
        }
        if (CompareKDBVersions(version, code) > 0) {
            break;
        }
        Comment()(L"KDBMigration: running %s", step.name);
        const HRESULT hr = step.run(store);
        if (FAILED(hr)) {
            Error(L"Korvex::Sync::RunMigrationSteps", __LINE__)(L"KDBMigration: %s failed, hr: 0x%x", step.name,
                                                                 static_cast<unsigned>(hr));
        }
        // A step broken off later than this is the only one run again.
        UpdateKDBVersion(store, tag, step.version);
        if (MigrationStepHook hook = g_stepHook) {
            hook(step.version);
        }
    }
    return S_OK;
}

HRESULT CheckSetMigrateKDB(IMsgStore *store, bool serverSupportsKxs8)
{
    const wchar_t *function = L"Korvex::Sync::CheckSetMigrateKDB";
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, L"");
    if (!store) {
        return E_INVALIDARG;
    }
    Util::ScopedBuffer<SPropValue> key;
    HRESULT hr = HrGetOneProp(store, PR_STORE_RECORD_KEY, key.Out());
    if (FAILED(hr) || !key || key->ulPropTag != PR_STORE_RECORD_KEY || key->Value.bin.cb != sizeof(GUID)) {
        Error(function, __LINE__)(L"could not read the store's record key, hr: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    GUID guid{};
    memcpy(&guid, key->Value.bin.lpb, sizeof guid);
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    Util::CrossProcessLock lock(L"cplCheckSetMigrateKDB", 950, 0);
    lock.Init((std::wstring(L"KdbMigrationLock") + text).c_str());
    Util::AutoCrossProcessLock held(lock, TRUE);
    if (!held.GotLock()) {
        // Another process migrates this store now; the check is left to a later logon.
        Comment()(L"KDBMigration: the store is being checked by another process; skipped");
        return S_FALSE;
    }
    if (!Names(store)) {
        Error(function, __LINE__)(L"could not init name props...");
        return E_FAIL;
    }
    const ULONG tag = Named(store, Mapi::NamedProps::PR_KORVEX_KDB_VERSION, PT_UNICODE);
    const wchar_t *code = MigrationCodeVersion(serverSupportsKxs8);
    Util::ScopedBuffer<SPropValue> value;
    const ULONG anyType = PROP_TAG(PT_UNSPECIFIED, PROP_ID(tag));
    SizedSPropTagArray(1, tags) = {1, {anyType}};
    ULONG count = 0;
    hr = store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, value.Out());
    if (FAILED(hr) || !value || count != 1 ||
        (PROP_TYPE(value->ulPropTag) == PT_ERROR && value->Value.err == static_cast<SCODE>(MAPI_E_NOT_FOUND))) {
        Error(function, __LINE__)(L"Failed to get PR_KORVEX_KDB_VERSION hr(%x). New Profile? Marking KDB as upgraded",
                                  static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
        UpdateKDBVersion(store, tag, code);
        return E_FAIL;
    }
    if (PROP_TYPE(value->ulPropTag) == PT_ERROR) {
        Error(function, __LINE__)(L" Error extracting PR_KORVEX_KDB_VERSION: %x", static_cast<unsigned>(value->Value.err));
        return E_FAIL;
    }
    if (PROP_TYPE(value->ulPropTag) != PT_UNICODE) {
        Error(function, __LINE__)(L". KDB Version property type 0x%x is not PT_UNICODE",
                                  static_cast<unsigned>(PROP_TYPE(value->ulPropTag)));
        return E_FAIL;
    }
    const wchar_t *stored = value->Value.lpszW;
    if (!stored) {
        Error(function, __LINE__)(L"Invalid Store Version (NULL)");
        return E_FAIL;
    }
    std::vector<unsigned long> storedParts;
    std::vector<unsigned long> codeParts;
    ParseKDBVersion(code, codeParts);
    if (!ParseKDBVersion(stored, storedParts)) {
        // Nothing is known of such a store: it is left as it is.
        Error(function, __LINE__)(L". KDB Version '%ls' is not a version; the store is left unchanged", stored);
        return E_FAIL;
    }
    Comment()(L". KDB/Old Version(%ls) Code/New Version(%ls)", stored, code);
    if (CompareKDBVersions(storedParts, codeParts) < 0) {
        const std::wstring from = stored;
        RunMigrationSteps(store, from.c_str(), code);
        UpdateKDBVersion(store, tag, code);
    }
    return S_OK;
}

}  // namespace Korvex::Sync
