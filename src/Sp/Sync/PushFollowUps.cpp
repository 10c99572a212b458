#include "Sync/PushFollowUps.h"

#include <mapiutil.h>
#include <msxml2.h>

#include <cwchar>
#include <memory>
#include <vector>

#include "Base/TimeUtil.h"
#include "Convert/MessageFlags.h"
#include "IdMap/IdMapper.h"
#include "Mapi/Folder.h"
#include "Mapi/Memory.h"
#include "Mapi/Message.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Requests/ActionRequest.h"
#include "Rpc/Dom.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/Request.h"
#include "Rpc/Response.h"
#include "Rpc/SoapFaultResponse.h"
#include "Rpc/UserSession.h"
#include "SaxHandlers/SyncSAXHandler.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"
#include "Sync/ChangeRecord.h"
#include "Sync/Held.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync {

namespace {

const wchar_t kSource[] = L"src\\Sp\\Sync\\PushFollowUps.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

// The folder a created Notes folder must never update: the server's own document folder.
constexpr long kWikiFolderId = 12;

struct ResponseDeleter {
    void operator()(Rpc::Response *response) const { Rpc::Response::Manager::DeleteResponse(response); }
};

bool SameText(const std::wstring &a, const std::wstring &b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// The names of a "tn" list: commas separate them, a backslash takes the next character as it is.
std::vector<std::wstring> TagNames(const std::wstring &text)
{
    std::vector<std::wstring> names(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\\' && i + 1 < text.size()) {
            names.back() += text[++i];
        } else if (text[i] == L',') {
            names.emplace_back();
        } else {
            names.back() += text[i];
        }
    }
    std::vector<std::wstring> kept;
    for (std::wstring &name : names) {
        if (!name.empty()) {
            kept.push_back(std::move(name));
        }
    }
    return kept;
}

// The numbers of a "t" list; what is not a number is left out.
std::vector<long> TagIds(const std::wstring &text)
{
    std::vector<long> ids;
    size_t from = 0;
    while (from <= text.size()) {
        const size_t end = text.find(L',', from);
        long long id = 0;
        if (SaxHandlers::ParseDecimal(text.substr(from, end == std::wstring::npos ? std::wstring::npos : end - from),
                                      id) &&
            id > 0 && id <= LONG_MAX) {
            ids.push_back(static_cast<long>(id));
        }
        if (end == std::wstring::npos) {
            break;
        }
        from = end + 1;
    }
    return ids;
}

}  // namespace

bool PushFollowUps::AttributeOf(IXMLDOMDocument2 *document, const wchar_t *query, const wchar_t *name,
                                std::wstring &value)
{
    Util::ScopedInterface<IXMLDOMNode> node;
    Util::ScopedInterface<IXMLDOMElement> element;
    if (!document || FAILED(Rpc::Dom::SetSelection(document)) || Rpc::Dom::SelectSingle(document, query, node.Out()) != S_OK ||
        FAILED(Rpc::Dom::AsElement(node.Get(), element.Out())) || !element) {
        return false;
    }
    VARIANT text;
    VariantInit(&text);
    BSTR attribute = SysAllocString(name);
    const bool found = element->getAttribute(attribute, &text) == S_OK && text.vt == VT_BSTR && text.bstrVal;
    if (found) {
        value.assign(text.bstrVal, SysStringLen(text.bstrVal));
    }
    SysFreeString(attribute);
    VariantClear(&text);
    return found;
}

void PushFollowUps::RepairNotesFolderView(ChangeRecord &record, Rpc::Response &response)
{
    const wchar_t *function = L"Korvex::Sync::PushFollowUps::RepairNotesFolderView";
    Rpc::UserSession *session = Rpc::UserSession::GetInstance(Rpc::UserSession::GetGlobalProfileName());
    SBinary eid = record.ObjectEid();
    Mapi::Folder folder(&eid, m_pStore);
    if (!folder.Exists() || folder.GetContainerClass() != Mail::Item_StickyNote || !session ||
        !session->SetSupportKXS8()) {
        return;
    }
    const wchar_t *created = L"/soap:Envelope/soap:Body/mail:CreateFolderResponse/mail:folder";
    std::wstring view;
    if (AttributeOf(response.GetDocument(), created, L"view", view) && SameText(view, L"document")) {
        return;
    }
    Comment()(L"Updating view on existing Notes folder.");
    std::wstring flags, idText, parentText;
    const bool haveFlags = AttributeOf(response.GetDocument(), created, L"f", flags);
    long long id = 0;
    long long parent = 0;
    if (!AttributeOf(response.GetDocument(), created, L"id", idText) ||
        !AttributeOf(response.GetDocument(), created, L"l", parentText) || !SaxHandlers::ParseDecimal(idText, id) ||
        !SaxHandlers::ParseDecimal(parentText, parent) || id == kWikiFolderId || id <= 0 || id > LONG_MAX ||
        parent > LONG_MAX) {
        return;
    }
    ACL acl = folder.Acl();
    Rpc::ActionRequest update(Mail::Item_Folder, static_cast<long>(id), Rpc::ActionRequest::OP_UPDATE,
                              static_cast<long>(parent), nullptr, haveFlags ? flags.c_str() : nullptr, &acl, 1);
    if (m_pOwner) {
        update.SetTargetAccount(*m_pOwner);
    }
    Rpc::Response *answer = nullptr;
    try {
        m_pConnection->SendRequestSynchronousKC(update, &answer, function, __LINE__);
    } catch (const Rpc::SoapFaultResponse &fault) {
        Error(function, __LINE__)(L"Failed to update Notes view. (%s)", fault.ErrorCode());
    }
    Rpc::Response::Manager::DeleteResponse(answer);
}

bool PushFollowUps::FindMapped(IMAPIFolder *folder, long id, SBinary &eid, std::basic_string<BYTE> &holder)
{
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pStore);
    Held<IMAPITable> table;
    if (!names || !folder || FAILED(folder->GetContentsTable(0, table.Put())) || !table.p) {
        return false;
    }
    SPropValue wanted{};
    wanted.ulPropTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
    wanted.Value.l = id;
    SRestriction same{};
    same.rt = RES_PROPERTY;
    same.res.resProperty.relop = RELOP_EQ;
    same.res.resProperty.ulPropTag = wanted.ulPropTag;
    same.res.resProperty.lpProp = &wanted;
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    Util::ScopedRowSet rows;
    if (FAILED(table.p->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0)) ||
        FAILED(table.p->Restrict(&same, 0)) || FAILED(table.p->QueryRows(1, 0, rows.Out())) || !rows ||
        rows->cRows == 0 || rows->aRow[0].lpProps[0].ulPropTag != PR_ENTRYID) {
        return false;
    }
    const SBinary &found = rows->aRow[0].lpProps[0].Value.bin;
    holder.assign(found.lpb, found.cb);
    eid = {static_cast<ULONG>(holder.size()), holder.data()};
    return true;
}

void PushFollowUps::FollowSentMailFilter(ChangeRecord &record, Rpc::Request &request, Rpc::Response &response)
{
    const wchar_t *function = L"Korvex::Sync::PushFollowUps::FollowSentMailFilter";
    const wchar_t *call = L"//*[local-name()='AddMsgRequest']";
    const wchar_t *sent = L"//*[local-name()='AddMsgRequest']/*[local-name()='m']";
    const wchar_t *answered = L"//*[local-name()='AddMsgResponse']/*[local-name()='m']";
    std::wstring filtered;
    if (!AttributeOf(request.GetDocument(), call, L"filterSent", filtered) || filtered != L"1") {
        return;
    }
    SBinary eid = record.ObjectEid();
    // The message is not held open while it is deleted or moved.
    HeldBuffer<BYTE> parentEid;
    SBinary parentBin{0, nullptr};
    {
        Mapi::Message message(&eid, m_pStore);
        if (!message.Exists() || FAILED(message.ParentEntryId(&parentBin)) || !parentBin.cb) {
            return;
        }
        parentEid.p = parentBin.lpb;
    }
    Mapi::Folder parent(&parentBin, m_pStore);
    std::wstring idText;
    if (!AttributeOf(response.GetDocument(), answered, L"id", idText)) {
        Comment()(L"the server's sent-mail filter discarded the message: it goes here too");
        if (parent.Exists()) {
            parent.DeleteMessage(eid.cb, eid.lpb);
        }
        return;
    }
    struct Pair {
        std::wstring sent, answered;
        bool inRequest = false, inResponse = false;
    };
    Pair folder, flags, tags, tagNames;
    const struct {
        const wchar_t *name;
        Pair *pair;
    } reads[] = {{L"l", &folder}, {L"f", &flags}, {L"t", &tags}, {L"tn", &tagNames}};
    for (const auto &read : reads) {
        read.pair->inRequest = AttributeOf(request.GetDocument(), sent, read.name, read.pair->sent);
        read.pair->inResponse = AttributeOf(response.GetDocument(), answered, read.name, read.pair->answered);
    }
    auto otherValue = [](const Pair &p) {
        return p.inResponse && !p.answered.empty() && (!p.inRequest || !SameText(p.sent, p.answered));
    };
    const bool folderDiffers = folder.inRequest && folder.inResponse && !SameText(folder.sent, folder.answered);
    const bool flagsDiffer = flags.inResponse && flags.answered.find(L'f') != std::wstring::npos &&
                             (!flags.inRequest || !SameText(flags.sent, flags.answered));
    const bool tagsDiffer = otherValue(tags) || otherValue(tagNames);
    if (!folderDiffers && !flagsDiffer && !tagsDiffer) {
        return;
    }
    long long serverId = 0;
    SaxHandlers::ParseDecimal(idText, serverId);
    std::basic_string<BYTE> moved;
    SBinary current = eid;
    long long folderId = 0;
    if (folderDiffers && m_pMapper && SaxHandlers::ParseDecimal(folder.answered, folderId) && folderId > 0 &&
        folderId <= LONG_MAX) {
        ULONG cb = 0;
        BYTE *targetEid = nullptr;
        if (m_pMapper->Get(static_cast<long>(folderId), &cb, &targetEid) && targetEid) {
            IUnknown *opened = nullptr;
            ULONG type = 0;
            m_pStore->OpenEntry(cb, reinterpret_cast<ENTRYID *>(targetEid), &IID_IMAPIFolder, MAPI_BEST_ACCESS, &type,
                                &opened);
            Held<IMAPIFolder> targetFolder(type == MAPI_FOLDER ? static_cast<IMAPIFolder *>(opened) : nullptr);
            if (!targetFolder.p && opened) {
                opened->Release();
            }
            Mapi::Folder destination(targetFolder.p, m_pStore);
            if (targetFolder.p && parent.Exists() && parent.MoveMessage(eid.cb, eid.lpb, destination)) {
                Comment()(L"the server's sent-mail filter moved the message to folder %d", static_cast<int>(folderId));
                if (FindMapped(targetFolder.p, static_cast<long>(serverId), current, moved)) {
                    m_pMapper->Put(static_cast<long>(serverId), &current, 1);
                }
            } else {
                Error(function, __LINE__)(L"could not move the message to folder %d", static_cast<int>(folderId));
            }
            Mapi::Memory::FreeBuffer(targetEid);
        }
    }
    if (!flagsDiffer && !tagsDiffer) {
        return;
    }
    Mapi::Message updated(&current, m_pStore);
    if (!updated.Exists()) {
        return;
    }
    Rpc::UserSession *session = Rpc::UserSession::GetInstance(Rpc::UserSession::GetGlobalProfileName());
    std::vector<long> ids;
    std::vector<std::wstring> names;
    if (session && session->SetSupportTagNames()) {
        names = TagNames(tagNames.answered);
    } else if (session && session->SetSupportTagIds()) {
        ids = TagIds(tags.answered);
    }
    Mail::MessageFlags parsed;
    parsed.FromString(flags.answered.c_str());
    std::wstring modifiedText;
    long long seconds = 0;
    FILETIME modified{};
    if (AttributeOf(response.GetDocument(), answered, L"md", modifiedText) &&
        SaxHandlers::ParseDecimal(modifiedText, seconds) && seconds > 0) {
        Util::UnixTimeToFileTime(seconds, modified);
    } else {
        GetSystemTimeAsFileTime(&modified);
    }
    updated.Update(ids, names, -1, parsed, modified, nullptr);
}

}  // namespace Korvex::Sync
