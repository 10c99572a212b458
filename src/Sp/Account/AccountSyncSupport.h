// What the account synchronisers share: the refresh interval of the preference and persona
// passes ("PrefsResync", in minutes, under the user's product key) checked against a time stamp
// on the store, answers kept in the store read back as XML documents that may not carry a DTD,
// and their log lines.
//   if (AccountSync::IsResyncDue(store, NamedProps::PR_KORVEX_PREFS_LAST_SYNC_TIME, function)) ...
//   ScopedInterface<IXMLDOMDocument2> doc;
//   hr = AccountSync::LoadDocument(text, doc);   // selections bound to the protocol's prefixes
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <msxml2.h>

#include <string>

#include "Mapi/NamedProps.h"
#include "ScopedInterface.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::AccountSync {

// The interval when "PrefsResync" is absent, in minutes.
constexpr DWORD kDefaultResyncMinutes = 4;

// "PrefsResync" from the user's product key: the default when the key or the value is missing or
// the value is no DWORD; 0 means never.
DWORD ResyncMinutes();

// True when the store's time stamp (a PT_SYSTIME named property) is missing or older than the
// interval; false with an interval of 0 or without the store's named properties.
bool IsResyncDue(IMsgStore *store, Mapi::NamedProps::PropIdx stamp, const wchar_t *function);

// Writes the current UTC time into the store's time stamp and saves the store.
HRESULT StampNow(IMsgStore *store, Mapi::NamedProps::PropIdx stamp);

// A DOM document of the text, loaded without DTDs, external resources or validation, with XPath
// selections over the protocol's prefixes (mail, l, account, soap). E_FAIL when it does not load.
HRESULT LoadDocument(const std::wstring &text, Util::ScopedInterface<IXMLDOMDocument2> &document);

// The node's attribute as text; false when it has none.
bool Attribute(IXMLDOMNode *node, const wchar_t *name, std::wstring &value);
// The node's text; false when it cannot be read.
bool NodeText(IXMLDOMNode *node, std::wstring &text);

// The log lines of the synchronisers: errors and warnings with their source, comments in the
// sync area.
using SynchronizerLog::Comment;
using SynchronizerLog::Error;
using SynchronizerLog::Warning;

}  // namespace Korvex::Sync::AccountSync
