// Ambiguous-name matching of the contents tables. A row carries its words in a hidden multi-valued
// column (kWordsTag): every blank-separated token of its display name and every run of letters and
// digits in it, and its address as one word. A PR_ANR restriction on a text becomes, for every
// blank-separated token of the text, a match of a word that begins with the token, letter case
// ignored; all tokens must match. So "room" finds "Board Room (Location)" and "LEE" every row of
// "Ann Lee"; an address finds the row whose address begins with it.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include <vector>

namespace KvxContab {

class AnrMatch {
public:
    static constexpr ULONG kWordsTag = PROP_TAG(PT_MV_UNICODE, 0x6621);

    static std::vector<std::wstring> Words(const std::wstring &displayName, const std::wstring &address);
    // The restriction with every PR_ANR part restated over kWordsTag, as one MAPI buffer (the parts
    // it keeps point into res); null when res has no PR_ANR part.
    static LPSRestriction Map(const SRestriction &res);
};

}  // namespace KvxContab
