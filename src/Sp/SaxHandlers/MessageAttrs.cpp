#include "SaxHandlers/MessageAttrs.h"

#include <cwchar>

#include "Base/TimeUtil.h"
#include "SaxHandlers/SyncSAXHandler.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\MessageAttrs.cpp";
const char kFunction[] = "GetMessageAttributesInStruct";

bool Is(const wchar_t *name, int length, const wchar_t *word)
{
    const size_t size = wcslen(word);
    return length >= 0 && static_cast<size_t>(length) == size && _wcsnicmp(name, word, size) == 0;
}

}  // namespace

MessageAttrs::MessageAttrs() { GetSystemTimeAsFileTime(&modified); }

ULONG GetMessageAttributesInStruct(ISAXAttributes *attributes, MessageAttrs *attrs)
{
    if (!attrs) {
        SynchronizerLog::Error(kSource, L"Korvex::Sync::SaxHandlers::GetMessageAttributesInStruct", __LINE__)(
            L"null pointer for messages attributes object");
        return 0;
    }
    int count = 0;
    if (!attributes || FAILED(attributes->getLength(&count))) {
        return 0;
    }
    bool msSeen = false;
    for (int i = 0; i < count; ++i) {
        const wchar_t *name = nullptr;
        int nameLength = 0;
        if (FAILED(attributes->getLocalName(i, &name, &nameLength)) || !name || nameLength <= 0) {
            continue;
        }
        if (Is(name, nameLength, L"f") || Is(name, nameLength, L"t") || Is(name, nameLength, L"tn")) {
            attrs->hasMetadata = 1;
        }
        const wchar_t *text = nullptr;
        int textLength = 0;
        if (FAILED(attributes->getValue(i, &text, &textLength)) || !text || textLength <= 0) {
            continue;
        }
        const std::wstring value(text, static_cast<size_t>(textLength));
        auto detail = [&](const wchar_t *what) {
            SynchronizerLog::Detail()(L"%hs. %s: %s", kFunction, what, value.c_str());
        };
        if (Is(name, nameLength, L"id")) {
            detail(L"message id");
            attrs->id = static_cast<ULONG>(_wtoi(value.c_str()));
        } else if (Is(name, nameLength, L"l")) {
            detail(L"parent folder id");
            attrs->folderId = _wtoi(value.c_str());
        } else if (Is(name, nameLength, L"cid")) {
            detail(L"conversation id");
            attrs->conversationId = static_cast<ULONG>(_wtoi(value.c_str()));
        } else if (Is(name, nameLength, L"f")) {
            detail(L"flags");
            attrs->flags = value;
        } else if (Is(name, nameLength, L"t")) {
            detail(L"tags");
            attrs->tags = value;
        } else if (Is(name, nameLength, L"tn")) {
            detail(L"tag names");
            attrs->tagNames = value;
        } else if (Is(name, nameLength, L"ms")) {
            detail(L"replication id (ms)");
            attrs->revision = value;
            msSeen = true;
        } else if (Is(name, nameLength, L"rev")) {
            detail(L"replication id (rev)");
            if (!msSeen) {
                attrs->revision = value;
            }
        } else if (Is(name, nameLength, L"md")) {
            // Read as the answer's own date is, so that the date rule of conflicts compares alike.
            ReadAnswerDate(value, attrs->date);
            long long seconds = 0;
            if (ParseDecimal(value, seconds)) {
                Util::UnixTimeToFileTime(seconds, attrs->modified);
            }
        } else if (Is(name, nameLength, L"pd")) {
            attrs->pd = 1;
        }
    }
    return attrs->hasMetadata;
}

}  // namespace Korvex::Sync::SaxHandlers
