#include "Locale/KorvexLocale.h"

#include <exception>

#include "Environment/OutlookEnvironment.h"
#include "Locale/LocaleResource.h"
#include "Logging/TraceVarArgs.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Util {

namespace {

// The source text of this file's log lines; it stays when the file moves.
const wchar_t kSource[] = L"src\\Util\\KorvexLocale.cpp";

// The special folders whose localised names map back to their keys, in this order (a later key
// with the same name wins).
const wchar_t *const kFolderKeys[] = {L"inbox",    L"trash",    L"junk",     L"sent",
                                      L"drafts",   L"contacts", L"calendar", L"tasks"};

// Loaded once, never changed afterwards: lookups read the maps without a lock.
struct LocaleState {
    CriticalSection lock;
    bool loaded = false;
    int localizedUI = 0;
    LocaleMap language;
    LocaleMap neutral;
    LocaleMap reverse;
};

LocaleState &State()
{
    static LocaleState state;
    return state;
}

HMODULE ToolsModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ToolsModule), &module);
    return module;
}

const wchar_t *Find(const LocaleMap &map, const wchar_t *key)
{
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second.c_str();
}

// The language of the texts; lookups never fail, so a registry that cannot be read at all gives
// the user's own UI language.
unsigned long ChosenLanguage()
{
    try {
        return GetOutlookLanguage(TRUE);
    } catch (const std::exception &e) {
        TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"Korvex::Util::InitLocaleMapping", __LINE__, false)(
            L"InitLocaleMapping: no Outlook language (%hs); using the user's UI language", e.what());
        return GetUserDefaultUILanguage();
    }
}

const LocaleState &Loaded()
{
    InitLocaleMapping();
    return State();
}

}  // namespace

LocaleBrands CurrentLocaleBrands()
{
    wchar_t brand[cchBrand] = {};
    wchar_t kxsBrand[cchBrand] = {};
    GetBrand(brand);
    GetKXSBrand(kxsBrand);
    return {brand, kxsBrand};
}

bool PopulateLocaleMap(HMODULE module, unsigned long language, LocaleMap &map, WORD resourceId,
                       const LocaleBrands &brands)
{
    LocaleResource table;
    if (!FindLocaleResource(module, resourceId, language, table)) {
        TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"Korvex::Util::PopulateLocaleMap", __LINE__, false)(
            L"InitLocaleMapping: can't load mappimg for LCID = %x . Will use default one", language);
        if (!FindLocaleResource(module, resourceId, LocaleIds::Neutral, table)) {
            TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"Korvex::Util::PopulateLocaleMap", __LINE__,
                         false)(L"InitLocaleMapping: can't load any locale mapping for LCID = %x.", language);
            return false;
        }
    }
    ParseLocaleSettings(table.bytes, table.size, map, brands);
    return true;
}

void PopulateReverseMap(const LocaleMap &language, LocaleMap &reverse)
{
    for (const wchar_t *key : kFolderKeys) {
        auto it = language.find(key);
        if (it != language.end()) {
            reverse[it->second] = key;
        }
    }
}

void InitLocaleMapping()
{
    LocaleState &state = State();
    AutoCriticalSection guard(state.lock);
    if (state.loaded) {
        return;
    }
    const unsigned long language = ChosenLanguage();
    const HMODULE module = ToolsModule();
    PopulateLocaleMap(module, language, state.language, LocaleIds::MessageTable, CurrentLocaleBrands());
    PopulateLocaleMap(module, language, state.language, LocaleIds::FixedTable, CurrentLocaleBrands());
    PopulateReverseMap(state.language, state.reverse);
    PopulateLocaleMap(module, LocaleIds::Neutral, state.neutral, LocaleIds::MessageTable, CurrentLocaleBrands());
    PopulateLocaleMap(module, LocaleIds::Neutral, state.neutral, LocaleIds::FixedTable, CurrentLocaleBrands());
    // Kept with the tables, so that the answer matches the texts this process shows.
    LocaleResource table;
    state.localizedUI = language != LocaleIds::Neutral &&
                        FindLocaleResource(module, LocaleIds::MessageTable, language, table);
    state.loaded = true;
}

const wchar_t *GetLocalizedString(const wchar_t *key)
{
    if (!key) {
        return key;
    }
    const LocaleState &state = Loaded();
    if (const wchar_t *text = Find(state.language, key)) {
        return text;
    }
    if (const wchar_t *text = Find(state.neutral, key)) {
        return text;
    }
    return key;
}

const wchar_t *GetNeutralString(const wchar_t *key)
{
    if (!key) {
        return key;
    }
    const wchar_t *text = Find(Loaded().neutral, key);
    return text ? text : key;
}

const wchar_t *ConvertLocalizedToNeutralString(const wchar_t *text)
{
    if (!text) {
        return text;
    }
    const LocaleState &state = Loaded();
    auto folder = state.reverse.find(text);
    if (folder == state.reverse.end()) {
        return text;
    }
    const wchar_t *neutral = Find(state.neutral, folder->second.c_str());
    return neutral ? neutral : folder->second.c_str();
}

int isLocalizedUI()
{
    return Loaded().localizedUI;
}

}  // namespace Korvex::Util
