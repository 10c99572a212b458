// The frame's note writer: a server document flagged as a note becomes a sticky note with the
// document's HTML, name, version, tags and time; the folders above it are made visible.
#include "SaxHandlers/SyncSAXHandler.h"

#include <mapiutil.h>

#include <memory>

#include "Base/StringUtil.h"
#include "Context/IStoreContext.h"
#include "Convert/MessageFlags.h"
#include "IdMap/IdMapper.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/ItemTags.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Requests/GetItemRequest.h"
#include "Requests/GetItemResponse.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/Connection.h"
#include "Rpc/FileDownloadFaultException.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/SoapFaultResponse.h"
#include "SaxHandlers/ItemRewrite.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Settings/RegUtil.h"
#include "Sync/RequestTargetAccount.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\SyncSAXHandlerNotes.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

constexpr size_t kErrorPageHead = 256;
constexpr ULONG kPrIconIndex = PROP_TAG(PT_LONG, 0x1080);
constexpr LONG kNoteIconBase = 768;
constexpr ULONG kPrHtml = PROP_TAG(PT_BINARY, 0x1013);         // PR_HTML

struct ResponseDeleter {
    void operator()(Rpc::Response *response) const { Rpc::Response::Manager::DeleteResponse(response); }
};

DWORD ReadSetting(const wchar_t *name, DWORD unreadable)
{
    Util::RegUtil reg(name, KEY_READ, 0);
    if (reg.Status() != 0) {
        return unreadable;
    }
    DWORD value = unreadable;
    DWORD size = sizeof(value);
    reg.QueryValue(reinterpret_cast<BYTE *>(&value), &size);
    return value;
}

// Every comma-separated number of the text.
std::vector<long> TagIdsOf(const wchar_t *text)
{
    std::vector<long> ids;
    for (const wchar_t *at = text; at && *at;) {
        wchar_t *end = nullptr;
        const long id = wcstol(at, &end, 10);
        if (end == at) {
            ++at;
            continue;
        }
        if (id > 0) {
            ids.push_back(id);
        }
        at = end;
    }
    return ids;
}

}  // namespace

int SyncSAXHandler::CreateNote(long id, IMAPIFolder *parent, int update, int map, std::vector<BYTE> *entryId)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::CreateNote";
    if (!parent) {
        Error(function, __LINE__)(L"Parent folder for document id: %d does not exist", static_cast<int>(id));
        return 0;
    }
    {
        if (!IsOrdinaryFolder(parent)) {
            Error(function, __LINE__)(
                L"Parent folder for document id: %d is not really a folder, abort! probably a reserved folder",
                static_cast<int>(id));
            return 0;
        }
    }
    Rpc::GetItemRequest request(id);
    std::unique_ptr<Rpc::Response, ResponseDeleter> response(SendItemRequest(request, function));
    if (!response) {
        return 0;
    }
    Rpc::KorvexConnection *connection = ItemConnection();
    auto *item = dynamic_cast<Rpc::GetItemResponse *>(response.get());
    if (!item) {
        Error(function, __LINE__)(L"Unknown soap response.");
        return 0;
    }
    Mail::MessageFlags flags;
    flags.FromString(item->DocFlags() ? item->DocFlags() : L"");
    if (!flags.IsNote()) {
        Comment()(L"Skipping non-Note document.");
        return 0;
    }
    std::wstring url = BuildNoteDownloadUrl(id, m_pContext);
    void *body = nullptr;
    int size = 0;
    IStream *stream = nullptr;
    bool inStream = false;
    try {
        connection->DoGetSynchronousUsingSessAuthTokKC(*m_pSession, url.data(), &body, &size, &stream, &inStream,
                                                          false, function, __LINE__);
    } catch (const Rpc::FileDownloadFaultException &e) {
        Error(function, __LINE__)(L"Error downloading document via REST:");
        Error(function, __LINE__)(L"%hs", e.ErrorText() ? e.ErrorText() : "");
        return 0;
    }
    std::string html;
    if (inStream && stream) {
        LARGE_INTEGER zero{};
        STATSTG stat{};
        HRESULT hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"failed to pStream->Seek call: %x", static_cast<unsigned>(hr));
        } else if (FAILED(hr = stream->Stat(&stat, STATFLAG_NONAME))) {
            Error(function, __LINE__)(L"failed to pStream->Stat call: %x", static_cast<unsigned>(hr));
        } else {
            html.resize(static_cast<size_t>(stat.cbSize.QuadPart));
            ULONG read = 0;
            if (FAILED(stream->Read(html.data(), static_cast<ULONG>(html.size()), &read))) {
                Error(function, __LINE__)(L"Unable to read stream data into memory");
                html.clear();
            } else {
                html.resize(read);
            }
        }
        stream->Release();
    } else if (body) {
        html.assign(static_cast<const char *>(body), static_cast<size_t>(size > 0 ? size : 0));
    }
    Rpc::Connection::FreeBuff(static_cast<char *>(body));
    if (!inStream && !body) {
        Error(function, __LINE__)(L"Empty html buffer");
        return 0;
    }
    std::string title;
    const std::string head = html.substr(0, kErrorPageHead);
    const int status = Rpc::KorvexConnection::ParseHtmlError(head.c_str(), title);
    if (status != -1) {
        RecordItemError(id, L"File download HTTP error.", status, 0, status != 404 ? 1 : 0);
        Error(function, __LINE__)(L"File download HTTP error %d on id %d - %hs", status, static_cast<int>(id),
                                  title.c_str());
        GiveUpItemForErrorPage(status);
        return 0;
    }
    Util::ScopedInterface<IMessage> note;
    if (update) {
        note.Reset(OpenMappedMessage(id));
        if (!note) {
            Error(function, __LINE__)(L"Failed to open existing message (kvd = %d)", static_cast<int>(id));
            return 0;
        }
        ClearAttachmentsAndRecipients(note.Get());
    } else {
        if (map) {
            note.Reset(FindUnmappedCopy(parent, id));
        }
        if (!note && (FAILED(parent->CreateMessage(nullptr, 0, note.Out())) || !note)) {
            Error(function, __LINE__)(L"Failed to create new Note for (kvd = %d)", static_cast<int>(id));
            return 0;
        }
    }
    std::vector<SPropValue> values;
    SPropValue value{};
    value.ulPropTag = kPrHtml;
    value.Value.bin.cb = static_cast<ULONG>(html.size());
    value.Value.bin.lpb = reinterpret_cast<BYTE *>(html.data());
    values.push_back(value);
    value.ulPropTag = PR_MESSAGE_CLASS_W;
    value.Value.lpszW = const_cast<wchar_t *>(L"IPM.StickyNote");
    values.push_back(value);
    std::wstring name = item->DocName() ? item->DocName() : L"";
    value.ulPropTag = PR_SUBJECT_W;
    value.Value.lpszW = name.data();
    values.push_back(value);
    value.ulPropTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_DOC_VERSION, PT_LONG);
    value.Value.l = static_cast<LONG>(item->DocVersion());
    values.push_back(value);
    value.ulPropTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
    value.Value.l = id;
    values.push_back(value);
    value.ulPropTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME);
    value.Value.ft = item->DocTime();
    values.push_back(value);
    const ULONG colourTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PidLidNoteColor, PT_LONG);
    const LONG colour = static_cast<LONG>(ReadSetting(L"NoteDefColor", 3));
    if (!update) {
        const struct {
            Mapi::NamedProps::PropIdx index;
            const wchar_t *setting;
            DWORD unreadable;
        } layout[] = {{Mapi::NamedProps::PidLidNoteWidth, L"NoteDefW", 200},
                      {Mapi::NamedProps::PidLidNoteHeight, L"NoteDefH", 166},
                      {Mapi::NamedProps::PidLidNoteX, L"NoteDefX", 80},
                      {Mapi::NamedProps::PidLidNoteY, L"NoteDefY", 80}};
        value.ulPropTag = colourTag;
        value.Value.l = colour;
        values.push_back(value);
        for (const auto &one : layout) {
            value.ulPropTag = m_pNamedProps->GetPropTag(one.index, PT_LONG);
            value.Value.l = static_cast<LONG>(ReadSetting(one.setting, one.unreadable));
            values.push_back(value);
        }
    }
    std::vector<std::wstring> tagNames;
    if (item->DocTagNames() && *item->DocTagNames()) {
        std::wstring copy = item->DocTagNames();
        Util::TagNameStrToTagNameList(copy.data(), tagNames);
    }
    const std::vector<long> tagIds = TagIdsOf(item->DocTagIds());
    SPropValue keywords{};
    void *keywordBuffer = nullptr;
    if (!tagNames.empty()) {
        keywordBuffer = Mapi::MapTagNamesToKeywordsProp(keywords, tagNames, m_pStore);
    } else if (!tagIds.empty()) {
        keywordBuffer = Mapi::MapTagIdsToKeywordsProp(keywords, tagIds, m_pStore);
    }
    const ULONG keywordsTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PidNameKeywords, PT_MV_UNICODE);
    if (keywordBuffer) {
        keywords.ulPropTag = keywordsTag;
        values.push_back(keywords);
    } else {
        SizedSPropTagArray(1, gone) = {1, {keywordsTag}};
        note->DeleteProps(reinterpret_cast<LPSPropTagArray>(&gone), nullptr);
        if (update && tagNames.empty() && tagIds.empty()) {
            value.ulPropTag = colourTag;
            value.Value.l = colour;
            values.push_back(value);
            value.ulPropTag = kPrIconIndex;
            value.Value.l = colour + kNoteIconBase;
            values.push_back(value);
        }
    }
    HRESULT hr = note->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr);
    Mapi::Memory::FreeBuffer(keywordBuffer);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"SetProps failed for note %d, hr: 0x%08x", static_cast<int>(id),
                                  static_cast<unsigned>(hr));
        return 0;
    }
    const bool primary = m_pContext && m_pContext->IsPrimaryStore();
    hr = Mapi::WrapSaveChanges(note.Get(),
                               Mapi::GetSaveChangesFlags(note.Get(), FORCE_SAVE, IsInitialFamily() ? TRUE : FALSE,
                                                         primary ? TRUE : FALSE, TRUE, FALSE) |
                                   KEEP_OPEN_READWRITE,
                               FALSE);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"SaveChanges failed for note %d, hr: 0x%08x", static_cast<int>(id),
                                  static_cast<unsigned>(hr));
        return 0;
    }
    Mapi::UpdateFolderModificationTime(parent, m_pNamedProps);
    if (map && m_pIdMapper) {
        m_pIdMapper->Put(id, note.Get(), 0);
    }
    if (entryId) {
        Util::ScopedBuffer<SPropValue> eid;
        if (SUCCEEDED(HrGetOneProp(note.Get(), PR_ENTRYID, eid.Out())) && eid) {
            entryId->assign(eid->Value.bin.lpb, eid->Value.bin.lpb + eid->Value.bin.cb);
        }
    }
    EnsureFolderIsVisible(parent);
    return 1;
}

}  // namespace Korvex::Sync::SaxHandlers
