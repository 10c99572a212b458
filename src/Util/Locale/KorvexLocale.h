// Localised texts: every text the system shows is looked up by key in message tables carried as
// "LOCALE" resources of this library, one pair per language (105 the message table, 106 the
// fixed table of texts that must match the client's or the server's own).
//   SetWindowTextW(caption, Korvex::Util::GetLocalizedString(L"MAIL_QUOTA_CAPTION"));
// The tables are loaded once per process, on the first lookup; returned texts stay valid and
// unchanged until the process ends and are neither freed nor modified by callers.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "KvxExports.h"

namespace Korvex::Util {

// Keys and texts, ordered by plain code-unit comparison; keys are case-sensitive.
using LocaleMap = std::map<std::wstring, std::wstring>;

namespace LocaleIds {
constexpr WORD MessageTable = 105;
constexpr WORD FixedTable = 106;
constexpr DWORD Neutral = 0;
}  // namespace LocaleIds

// The text of the key in the chosen language, else its neutral text, else the key pointer itself.
KVXTOOLS_API const wchar_t *GetLocalizedString(const wchar_t *key);
// The neutral text of the key, else the key pointer itself.
KVXTOOLS_API const wchar_t *GetNeutralString(const wchar_t *key);
// For a special folder's name in the chosen language (inbox ... tasks): its neutral name (or the
// folder key when the neutral table lacks it); any other text comes back as the same pointer.
KVXTOOLS_API const wchar_t *ConvertLocalizedToNeutralString(const wchar_t *text);
// Non-zero when the chosen language has a message table of its own.
KVXTOOLS_API int isLocalizedUI();

// Loads the tables once: the chosen language's (falling back to neutral per table), the reverse
// folder-name map, and the neutral ones. Every lookup calls it first.
KVXTOOLS_API void InitLocaleMapping();

// The texts that replace the placeholders [KORVEX] / [PLXKOR] and [KXS] in values.
struct LocaleBrands {
    std::wstring brand;
    std::wstring kxsBrand;
};

// The brands of this process (GetBrand, GetKXSBrand).
KVXTOOLS_API LocaleBrands CurrentLocaleBrands();

// Parses one table into the map (later keys replace earlier ones). The bytes are UTF-16 when they
// start with the byte-order mark, else one byte per character with \u escapes; they need no
// terminator. A brand's "%" is doubled in texts that are printf formats (hold a "%" of their
// own), so that a product name never becomes a conversion.
KVXTOOLS_API void ParseLocaleSettings(const void *bytes, size_t size, LocaleMap &map, const LocaleBrands &brands);

// Reads table `resourceId` of the language from the module's resources into the map, using the
// neutral table when the language has none; false (map unchanged) when neither exists.
KVXTOOLS_API bool PopulateLocaleMap(HMODULE module, unsigned long language, LocaleMap &map, WORD resourceId,
                                    const LocaleBrands &brands);

// The chosen language's names of the eight special folders, mapped back to their keys.
KVXTOOLS_API void PopulateReverseMap(const LocaleMap &language, LocaleMap &reverse);

}  // namespace Korvex::Util
