// The store properties the Korvex store answers itself, and the identifiers it hands out.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapitags.h>

#include <string>

namespace Korvex::Store {

class IStoreContext;

// The provider identifiers by store kind.
inline constexpr GUID kPrimaryStoreProvider = {0xD00FDE68, 0x3E80, 0x4F8C, {0x89, 0x9D, 0xD9, 0xDD, 0x16, 0xBA, 0x7D, 0x1D}};
inline constexpr GUID kDelegateStoreProvider = {0xFA9628A0, 0xF223, 0x4D5D, {0xB3, 0x14, 0xE0, 0x1B, 0xC8, 0x10, 0x05, 0x72}};

// The wide PR_MAILBOX_OWNER_NAME: set on the store, its text is a diagnostic command.
inline constexpr ULONG kDiagnosticCommandTag = 0x661C001F;

#ifndef PR_OOF_STATE
#define PR_OOF_STATE PROP_TAG(PT_BOOLEAN, 0x661D)
#endif
#ifndef PR_MAILBOX_OWNER_ENTRYID
#define PR_MAILBOX_OWNER_ENTRYID PROP_TAG(PT_BINARY, 0x661B)
#endif
#ifndef PR_MAILBOX_OWNER_NAME
#define PR_MAILBOX_OWNER_NAME PROP_TAG(PT_TSTRING, 0x661C)
#endif
#ifndef PR_USER_ENTRYID
#define PR_USER_ENTRYID PROP_TAG(PT_BINARY, 0x6619)
#endif
#ifndef PR_USER_NAME
#define PR_USER_NAME PROP_TAG(PT_TSTRING, 0x661A)
#endif

// {559D10B0-A772-11CD-9BC8-00AA002FC45A} and the identifiers of its versions 2, 3 and 4.
inline constexpr IID IID_IExchangeManageStoreAny[4] = {
    {0x559D10B0, 0xA772, 0x11CD, {0x9B, 0xC8, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A}},
    {0xB6DCA470, 0x0FF3, 0x11D0, {0xA4, 0x09, 0x00, 0xC0, 0x4F, 0xD7, 0xBD, 0x87}},
    {0x166D9BC2, 0xDB75, 0x44A9, {0x8A, 0x93, 0x9F, 0x3F, 0xFC, 0x99, 0x4D, 0x76}},
    {0x2590FF87, 0xC431, 0x4F9C, {0xB1, 0xA8, 0xCD, 0x69, 0xD7, 0x60, 0xCD, 0x10}},
};

// The four computed tags (owner entry id, owner name, user entry id, user name), wide or 8-bit.
const SPropTagArray &ComputedStoreTags(bool wide);
bool IsComputedStoreProp(ULONG propId);

// A computed value for tag in value, its memory chained to parent; false when it cannot be built.
bool BuildComputedValue(ULONG tag, ULONG flags, IStoreContext *context, IStoreContext *primary, void *parent,
                        SPropValue &value);

// The text in the 8-bit code page.
std::string Narrow(const wchar_t *text);

// Splits "number;file": true only for a number in plain decimal (no sign, no leading zero) and a
// bare file name of at most kMaxDiagnosticFileName characters (no "\\", "/", ":" or ".."), so that
// a command can only name a file in the log folder.
inline constexpr size_t kMaxDiagnosticFileName = 100;
bool ParseDiagnosticCommand(const wchar_t *command, int &number, std::wstring &fileName);

}  // namespace Korvex::Store
