// The name tables of the diagnostic texts: one table per kind of name, one row per name. Numeric
// tables end with a row whose name is null; where a code stands in two rows the first one counts.
// Internal to the utility library.
#pragma once

#include <windows.h>
#include <mapicode.h>
#include <mapidefs.h>
#include <mapispi.h>
#include <mapitags.h>
#include <mapix.h>
#include <winhttp.h>

#include "Diagnostics/Names/CLongToStringMap.h"

namespace Korvex::Util::NameTables {

using CodeName = CLongToStringMap::LongToStringTableEntry;

struct GuidName {
    GUID guid;
    const wchar_t *name;
};

// A bit of a flag word and its name; a table ends with a row whose name is null.
struct FlagName {
    ULONG bit;
    const wchar_t *name;
};

// Rows built from the SDK's own macros, so that a name and its value cannot disagree:
// KVX_CODE_ROW(MAPI_E_NOT_FOUND) is {MAPI_E_NOT_FOUND, L"MAPI_E_NOT_FOUND"}. The _SPACED rows end
// their name with a blank (texts that list flags one after the other); KVX_PROP_ID_ROW takes a
// property tag and keeps its id. Rows written as numbers name what the headers lack.
#define KVX_WIDE(text) L##text
#define KVX_CODE_ROW(code) {static_cast<long>(code), KVX_WIDE(#code)}
#define KVX_PROP_ID_ROW(tag) {static_cast<long>(PROP_ID(tag)), KVX_WIDE(#tag)}
#define KVX_FLAG_ROW(bit) {static_cast<ULONG>(bit), KVX_WIDE(#bit)}
#define KVX_FLAG_ROW_SPACED(bit) {static_cast<ULONG>(bit), KVX_WIDE(#bit) L" "}
#define KVX_GUID_ROW(iid) {iid, KVX_WIDE(#iid)}

// The lookup of one table, filled on the first lookup and only read afterwards, from any thread.
class CodeNameLookup {
public:
    explicit CodeNameLookup(const CodeName *rows) : m_rows(rows) {}
    CodeNameLookup(const CodeNameLookup &) = delete;
    CodeNameLookup &operator=(const CodeNameLookup &) = delete;

    // The name of the code, or null when no row holds it.
    const wchar_t *Find(long code) const { return m_map.Find(m_rows, code); }

private:
    const CodeName *m_rows;
    mutable CLongToStringMap m_map;
};

// Property ids (upper 16 bits of a tag): the published names and the system's profile properties.
extern const CodeName kPropIdNames[];
// Numeric names (lID) of the named properties the system uses.
extern const CodeName kNamedPropNames[];
// Property types without the multi-value bit.
extern const CodeName kPropTypeNames[];
// MAPI and COM results.
extern const CodeName kMapiErrorNames[];
// Win32 and WinHTTP error codes.
extern const CodeName kWinHttpErrorNames[];

// Interface identifiers, searched in order.
extern const GuidName kInterfaceNames[];
extern const size_t kInterfaceNameCount;

// Flag words, each in the order its names appear in the text.
extern const FlagName kStoreSupportMaskNames[];
extern const FlagName kTransportLogonFlagNames[];
extern const FlagName kServiceEntryFlagNames[];
extern const FlagName kTransportNotifyFlagNames[];
extern const FlagName kTentFlagNames[];
extern const FlagName kSaveChangesFlagNames[];   // each name ends with a space
extern const FlagName kFlushQueuesFlagNames[];   // each name ends with a space
extern const FlagName kStatusCodeNames[];
extern const FlagName kCreateFolderFlagNames[];

// Small code tables, searched in order with FindName.
extern const CodeName kFuzzyOptionNames[];     // high half of a fuzzy level
extern const CodeName kFuzzyMatchNames[];      // low half of a fuzzy level
extern const CodeName kRelopNames[];
extern const CodeName kBitmaskRelopNames[];
extern const CodeName kNidTypeNames[];         // each name padded to the same width
extern const CodeName kObjectTypeNames[];
extern const CodeName kFolderTypeNames[];
extern const CodeName kRestrictionTypeNames[];
extern const CodeName kCertificateTagNames[];  // records of a certificate blob

// The name of the code in a small table, or null.
inline const wchar_t *FindName(const CodeName *rows, long code)
{
    for (const CodeName *row = rows; row->text; ++row) {
        if (row->code == code) {
            return row->text;
        }
    }
    return nullptr;
}

const CodeNameLookup &PropIdNames();
const CodeNameLookup &NamedPropNames();
const CodeNameLookup &PropTypeNames();
const CodeNameLookup &MapiErrorNames();
const CodeNameLookup &WinHttpErrorNames();

}  // namespace Korvex::Util::NameTables
