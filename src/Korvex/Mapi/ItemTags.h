// Tags of an item as the server knows them, and the keywords value (PidNameKeywords) the client
// shows as categories. The mapping functions fill the caller's value and return the one MAPI
// buffer that holds its data (free it with Memory::FreeBuffer after the write); without a value
// the tag is 1 (PT_NULL) and the result null.
//   SPropValue keywords;
//   ScopedBuffer<void> data(MapTagIdsToKeywordsProp(keywords, ids, store));
//   if (data) message->SetProps(1, &keywords, nullptr);
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include <vector>

#include "KvxExports.h"

namespace Korvex::Mail {

using TagNameList = std::vector<std::wstring>;
using TagIdList = std::vector<long>;

}  // namespace Korvex::Mail

namespace Korvex::Mapi {

// Tags of the client's item state that the SDK headers lack.
constexpr ULONG kPrFlagStatus = 0x10900003;          // PR_FLAG_STATUS
constexpr ULONG kPrFlagIcon = 0x10950003;            // PR_FLAG_ICON (the follow-up colour)
constexpr ULONG kPrTodoItemFlags = 0x0E2B0003;       // PR_TODO_ITEM_FLAGS
constexpr ULONG kPrIconIndex = 0x10800003;           // PR_ICON_INDEX
constexpr ULONG kPrLastVerbExecuted = 0x10810003;    // PR_LAST_VERB_EXECUTED
constexpr ULONG kPrMsgDispositionMode = 0x0081001F;  // PR_MSG_DISPOSITION_MODE

// Each name one keyword, unchanged and in order (tag sync on or off).
KVXRPC_API void *MapTagNamesToKeywordsProp(SPropValue &value, const std::vector<std::wstring> &names,
                                           IMsgStore *store);
// The names of the store's tag messages carrying the ids, in the ids' order; an id without a tag
// message adds nothing. No value when tag sync is off or no id matches.
KVXRPC_API void *MapTagIdsToKeywordsProp(SPropValue &value, const std::vector<long> &ids, IMsgStore *store);

}  // namespace Korvex::Mapi
