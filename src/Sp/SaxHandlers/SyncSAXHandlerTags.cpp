// The server's tags as the handlers keep them: each tag is a tag message in the store's tags
// folder and an Outlook category of the same name and colour.
#include "SaxHandlers/SyncSAXHandler.h"

#include <mapiutil.h>

#include <cwctype>

#include "Context/IStoreContext.h"
#include "IdMap/IdMapper.h"
#include "IdMap/TagAssocMsg.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/DateStrings.h"
#include "Mapi/Memory.h"
#include "ScopedBuffer.h"
#include "Sync/ChangeManager.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\SyncSAXHandlerTags.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

constexpr DWORD kNoColor = 0xFFFFFFFF;

// "#RRGGBB" as 0x00BBGGRR; false for any other text.
bool ReadRgb(const std::wstring &text, DWORD &rgb)
{
    // Exactly seven characters are required, the "#" and six hex digits, so the loop below gathers
    // 24 bits and the DWORD cannot overflow.
    if (text.size() != 7 || text[0] != L'#') {
        return false;
    }
    DWORD value = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        const wchar_t c = static_cast<wchar_t>(towlower(text[i]));
        DWORD digit = 0;
        if (c >= L'0' && c <= L'9') {
            digit = c - L'0';
        } else if (c >= L'a' && c <= L'f') {
            digit = c - L'a' + 10;
        } else {
            return false;
        }
        // Each digit moves the earlier ones up by four bits, so "#FF8000" ends as 0x00FF8000, with
        // red in the highest of the three bytes.
        value = (value << 4) | digit;
    }
    const DWORD red = (value >> 16) & 0xFF;
    const DWORD green = (value >> 8) & 0xFF;
    const DWORD blue = value & 0xFF;
    // Red and blue change places here: 0x00FF8000 becomes 0x000080FF. This is the one place that
    // writes rgb, so a caller's value stays as it was when the text is refused.
    rgb = red | (green << 8) | (blue << 16);
    return true;
}

}  // namespace

// Walks the attributes by index and fills the matching fields; unknown names are passed over. The
// result tells whether a name was found. No field is reset first, so each tag needs a fresh
// TagAttrs: a revision or name left from another tag would otherwise stay.
bool TagAttrs::Read(ISAXAttributes *attributes)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::TagAttrs::Read";
    int count = 0;
    if (!attributes || FAILED(attributes->getLength(&count))) {
        count = 0;
    }
    for (int i = 0; i < count; ++i) {
        const wchar_t *local = nullptr;
        int localLength = 0;
        const wchar_t *text = nullptr;
        int textLength = 0;
        // An attribute that cannot be read is skipped, and the ones after it still count.
        if (FAILED(attributes->getLocalName(i, &local, &localLength)) ||
            FAILED(attributes->getValue(i, &text, &textLength)) || !local) {
            continue;
        }
        // SAX gives a pointer and a length and does not promise a terminating zero, so both
        // strings are built from their lengths.
        std::wstring attribute(local, localLength > 0 ? static_cast<size_t>(localLength) : 0);
        for (wchar_t &c : attribute) {
            c = static_cast<wchar_t>(towlower(c));
        }
        const std::wstring value(text ? text : L"", text && textLength > 0 ? static_cast<size_t>(textLength) : 0);
        long long number = 0;
        if (attribute == L"id") {
            // The text is parsed as a 64-bit number and must fit a long: 2147483648 leaves hasId
            // false and id 0 instead of a wrapped value.
            hasId = ParseDecimal(value, number) && number >= LONG_MIN && number <= LONG_MAX;
            id = hasId ? static_cast<long>(number) : 0;
        } else if (attribute == L"rev") {
            // "ms" takes precedence over "rev" in either order: "rev" fills only an empty
            // revision, while "ms" overwrites what is there.
            if (revision.empty()) {
                revision = value;
            }
        } else if (attribute == L"ms") {
            revision = value;
        } else if (attribute == L"name") {
            name = value;
            hasName = true;
            for (wchar_t &c : name) {
                // Outlook takes a comma as the separator between category names, so "a,b" would
                // become two categories; it is kept as "a|b". commaReplaced remembers that the
                // local name now differs from the server's.
                if (c == L',') {
                    c = L'|';
                    commaReplaced = true;
                }
            }
        } else if (attribute == L"md") {
            hasModified = ReadAnswerDate(value, modified);
        } else if (attribute == L"color") {
            if (ParseDecimal(value, number) && number >= LONG_MIN && number <= LONG_MAX) {
                // "color" and "rgb" end in the same field, so the later of the two wins when a tag
                // carries both.
                rgb = Mapi::TagAssocMsg::KorvexTagColorIDToRGB(static_cast<long>(number));
                hasColor = true;
            } else {
                Warning(function, __LINE__)(L"tag colour '%s' is no number; the tag keeps no colour", value.c_str());
            }
        } else if (attribute == L"rgb") {
            DWORD read = 0;
            if (ReadRgb(value, read)) {
                rgb = read;
                hasColor = true;
            } else {
                Warning(function, __LINE__)(L"tag colour '%s' is not #RRGGBB; the tag keeps no colour", value.c_str());
            }
        }
    }
    Comment()(L"TagAttrs:    Id:%d Name:'%s' ColorId:%08X ColorRGB: %08X", static_cast<int>(id),
              hasName ? name.c_str() : L"???", static_cast<unsigned>(-1), static_cast<unsigned>(rgb));
    return hasName;
}

bool SyncSAXHandler::TagSyncAllowed() const
{
    // Either the primary store or the IsBESKVX switch is enough here, but TagSyncEnabled must hold
    // as well. A handler without a context does not count as having the primary store.
    const bool store = (m_pContext && m_pContext->IsPrimaryStore()) || Mapi::IsBESKVX();
    if (!store || !Mapi::TagSyncEnabled()) {
        Comment()(L"TAGSYNC: disabled by configuration option");
        return false;
    }
    return true;
}

// Makes the tag message, then enters it in the id map and its name in m_tagNames; neither is
// touched when the message could not be made. With tag sync off the result is S_FALSE, which
// passes SUCCEEDED, so a caller that must know the tag was made has to compare with S_OK. The
// folder argument is not used.
HRESULT SyncSAXHandler::CreateTag(IMAPIFolder *, long id, const std::wstring &name, DWORD rgb, const MAPIUID *uid)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::CreateTag";
    if (!TagSyncAllowed()) {
        return S_FALSE;
    }
    // Tag messages live in the store's tags folder, wherever the answer lists the tag.
    Mapi::TagAssocMsg tag = Mapi::TagAssocMsg::CreateTagAssocMsgAndUpdateMCL(id, name.c_str(), rgb, uid, m_pStore);
    SBinary eid{};
    if (!tag.Exists() || FAILED(tag.EntryId(&eid)) || !eid.lpb) {
        Error(function, __LINE__)(L"could not create tag '%s' (%d)", name.c_str(), static_cast<int>(id));
        return E_FAIL;
    }
    if (m_pIdMapper) {
        m_pIdMapper->Put(id, &eid, 1);
    }
    // The entry id buffer is this method's to free, and only after Put has read it.
    Mapi::Memory::FreeBuffer(eid.lpb);
    m_tagNames[id] = name;
    return S_OK;
}

HRESULT SyncSAXHandler::CreateTagInTagFolder(long id, const std::wstring &name, DWORD rgb, const MAPIUID *uid)
{
    return CreateTag(nullptr, id, name, rgb, uid);
}

void SyncSAXHandler::AddChangeRecForSubstBadTagChar(long id)
{
    ULONG cb = 0;
    BYTE *eid = nullptr;
    // The tag must already be in the id map, so for a new tag CreateTag has to come first; without
    // an entry nothing is sent back.
    if (!m_pIdMapper || !m_pIdMapper->Get(id, &cb, &eid) || !eid) {
        return;
    }
    // Frees the entry id on return; bin merely borrows the bytes.
    Util::ScopedBuffer<BYTE> held(eid);
    SBinary bin{cb, eid};
    // The name with its vertical bars goes back to the server.
    ChangeManager(m_pStore).EditContent(&bin, FALSE, FALSE);
}

HRESULT SyncSAXHandler::UpdateTag(const TagAttrs &attrs)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::UpdateTag";
    ULONG type = 0;
    IUnknown *found = nullptr;
    if (!m_pIdMapper || !m_pIdMapper->Get(attrs.id, &type, &found) || !found) {
        return E_FAIL;
    }
    Util::ScopedInterface<IUnknown> held(found);
    // The type has to be checked before the cast below, because a static_cast from IUnknown to
    // IMessage is not verified at run time.
    if (type != MAPI_MESSAGE) {
        Error(function, __LINE__)(L"tag %d maps to no message", static_cast<int>(attrs.id));
        return E_FAIL;
    }
    Mapi::TagAssocMsg tag(static_cast<IMessage *>(found), m_pStore);
    Comment()(L"...existing -> update");
    BOOL colorChanged = FALSE;
    // The colour is written only when the answer gave one and it differs. The flag goes along with
    // the name, so that a change of colour alone is still made known to the update.
    if (attrs.hasColor && tag.GetTagColorRGB() != attrs.rgb) {
        Comment()(L"...color changed -> fake rename");
        tag.SetTagColorRGB(attrs.rgb);
        colorChanged = TRUE;
    }
    const HRESULT hr = tag.UpdateTagAssocMsgAndMCLAndDependentMsgs(attrs.name.c_str(), colorChanged);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"Failed to update tag '%s'", attrs.name.c_str());
    }
    return hr;
}

}  // namespace Korvex::Sync::SaxHandlers
