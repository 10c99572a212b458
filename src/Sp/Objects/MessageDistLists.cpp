// The message object's recipients and members: personal distribution lists among an appointment's
// recipients (and its exceptions') become their members before the save, and a contact group's
// stored member nodes become Outlook's member properties when they are read.
#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "Base/Guid.h"
#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Convert/ContactGroupMembers.h"
#include "Diagnostics/MapiDump.h"
#include "IdMap/IdMapper.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/MailItemType.h"
#include "Mapi/MapiUtil.h"
#include "Mapi/Memory.h"
#include "Mapi/WrappedEntryId.h"
#include "Objects/KorvexMessage.h"
#include "Objects/ObjectLog.h"
#include "Provider/KorvexMsgStore.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"

namespace Korvex::Store {

using Mapi::NamedProps;

namespace {

constexpr const wchar_t *kListSource = L"src\\Sp\\Objects\\MessageDistLists.cpp";

// The preprocessor turns the method into a string and joins it to the wide literal before it, so
// KVX_LIST_NAME(ExpandDistList) gives L"Korvex::Store::KorvexMessage::ExpandDistList". The name is
// not checked against the class, so a renamed method has to be followed up by hand.
#define KVX_LIST_NAME(Method) L"Korvex::Store::KorvexMessage::" #Method

// The PR_ATTACH_METHOD value of an attachment that is itself a message, which MAPI calls
// ATTACH_EMBEDDED_MSG.
constexpr ULONG kEmbeddedMessageMethod = 5;
// MAPI's PR_SMTP_ADDRESS in its Unicode form. The finished tag is 0x39FE001F.
constexpr ULONG kSmtpAddress = PROP_TAG(PT_UNICODE, 0x39FE);

// A COM reference given up at the end of the scope.
template <class T>
class Ref {
public:
    Ref() = default;
    ~Ref()
    {
        if (m_p) {
            m_p->Release();
        }
    }
    // Copying is ruled out because two holders of one pointer would both release it.
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    // Gives a callee the raw slot to fill. A pointer already in it would be overwritten without a
    // release, so each Ref is filled once.
    T **Out() { return &m_p; }
    // For MAPI calls that return an IUnknown pointer. The cast converts nothing, so the object
    // handed back must really be a T, as arranged by the interface id or kind of object asked for.
    IUnknown **OutUnknown() { return reinterpret_cast<IUnknown **>(&m_p); }
    T *Get() const { return m_p; }
    T *operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T *m_p = nullptr;
};

// Rows freed at the end of the scope.
struct Rows {
    // FreeProws frees each row's values and then the set. Rows whose values AddRecipients has
    // taken carry a null pointer by then, so they are not freed twice.
    ~Rows()
    {
        if (rows) {
            FreeProws(rows);
        }
    }
    SRowSet *rows = nullptr;
};

const SPropValue *Column(const SRow &row, ULONG index, ULONG tag)
{
    // The tag is compared because MAPI fills the slot of a missing column with an error value: a
    // missing PR_ENTRYID arrives as 0x0FFF000A instead of 0x0FFF0102 and gives null here. The
    // pointer returned lies inside the row and lives as long as it does.
    return index < row.cValues && row.lpProps[index].ulPropTag == tag ? &row.lpProps[index] : nullptr;
}

// The rows of a table in the given columns.
HRESULT ReadAll(IMAPITable *table, const SPropTagArray *columns, SRowSet **rows)
{
    // The callers pass null columns, which keeps the set and order they fixed with SetColumns; the
    // indexes given to Column depend on that. The 0 means no limit on the number of rows.
    return HrQueryAllRows(table, const_cast<SPropTagArray *>(columns), nullptr, nullptr, 0, rows);
}

// Adds the rows as recipients; each row's values move to the list and error values are dropped.
HRESULT AddRecipients(IMessage *message, std::vector<SRow *> &pending)
{
    // An empty batch counts as success, so the caller can flush without first asking whether
    // anything is waiting.
    if (pending.empty()) {
        return S_OK;
    }
    ADRLIST *list = nullptr;
    HRESULT hr = MAPIAllocateBuffer(CbNewADRLIST(pending.size()), reinterpret_cast<void **>(&list));
    if (FAILED(hr) || !list) {
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    // Counts the filled entries only, since FreePadrlist goes by this number when it frees their
    // values.
    list->cEntries = 0;
    for (SRow *row : pending) {
        ADRENTRY &entry = list->aEntries[list->cEntries++];
        entry.ulReserved1 = 0;
        // Closes the gaps in place; kept never passes i, so no value is overwritten before it has
        // been read. Six columns of which one is an error leave five values in the entry.
        ULONG kept = 0;
        for (ULONG i = 0; i < row->cValues; ++i) {
            if (PROP_TYPE(row->lpProps[i].ulPropTag) != PT_ERROR) {
                row->lpProps[kept++] = row->lpProps[i];
            }
        }
        entry.cValues = kept;
        entry.rgPropVals = row->lpProps;
        // The value array now belongs to the list. Clearing the row's pointer keeps the row set
        // from freeing the same array again.
        row->lpProps = nullptr;
        row->cValues = 0;
    }
    // Emptied before the call, so a batch that fails is not offered a second time. Its values are
    // freed with the list whatever the outcome.
    pending.clear();
    hr = message->ModifyRecipients(MODRECIP_ADD, list);
    FreePadrlist(list);
    return hr;
}

// Removes one recipient row by its row id.
HRESULT RemoveRecipient(IMessage *message, ULONG rowId)
{
    ADRLIST *list = nullptr;
    HRESULT hr = MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void **>(&list));
    if (FAILED(hr) || !list) {
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    // Zero until the entry is filled in, so that FreePadrlist on the failure path below does not
    // walk into an uninitialised entry.
    list->cEntries = 0;
    SPropValue *value = nullptr;
    // A separate allocation, because FreePadrlist frees the values of each entry on their own
    // before it frees the list.
    hr = MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void **>(&value));
    if (FAILED(hr) || !value) {
        FreePadrlist(list);
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    // The row id alone is enough for MODRECIP_REMOVE to find the recipient.
    value->ulPropTag = PR_ROWID;
    value->Value.l = static_cast<LONG>(rowId);
    list->cEntries = 1;
    list->aEntries[0] = ADRENTRY{0, 1, value};
    hr = message->ModifyRecipients(MODRECIP_REMOVE, list);
    FreePadrlist(list);
    return hr;
}

std::wstring Trimmed(const std::wstring &text)
{
    const wchar_t *blanks = L" \"";
    // Strips blanks and double quotes from both ends and leaves those inside alone. Text made of
    // nothing else gives an empty string, which must return early because there is no last
    // character to measure to.
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::wstring::npos) {
        return std::wstring();
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// An inline member: a name and the address in angle brackets, or the value as both.
void SplitInline(const std::wstring &value, std::wstring &name, std::wstring &address)
{
    // The last brackets count, so a name may contain brackets itself. In "Sales" <addr>, quotes
    // included, the brackets stand at 8 and 13: the address is the 4 characters from 9, and the
    // first 8 characters trim down to Sales. Brackets that are missing or reversed make the whole
    // value both name and address.
    const size_t open = value.rfind(L'<');
    const size_t close = value.rfind(L'>');
    if (open == std::wstring::npos || close == std::wstring::npos || close < open) {
        name = address = value;
        return;
    }
    address = value.substr(open + 1, close - open - 1);
    name = Trimmed(value.substr(0, open));
}

// A positive item id written in decimal digits only, or 0.
long ItemIdOf(const std::wstring &text)
{
    // Ten digits are enough for 2147483647, the largest id accepted. The check also turns away
    // signs, blanks and hexadecimal, which wcstoll would partly accept.
    if (text.empty() || text.size() > 10 || text.find_first_not_of(L"0123456789") != std::wstring::npos) {
        return 0;
    }
    const long long id = std::wcstoll(text.c_str(), nullptr, 10);
    // The number is parsed in 64 bits because ten digits can exceed a 32-bit long: 9999999999 is
    // read correctly and then refused instead of wrapping round.
    return id > 0 && id <= 0x7FFFFFFF ? static_cast<long>(id) : 0;
}

// The SMTP address of a contact: its SMTP address, else the first e-mail address of type SMTP.
const wchar_t *SmtpAddressOf(const SPropValue *values, ULONG emailTypes[3], ULONG emailAddresses[3])
{
    // The values must be in the order of wantedTags in AddPersContactGroupMembers_m_nodes: name,
    // SMTP address, then three pairs of type and address. A property the contact lacks has an
    // error tag and fails the comparison.
    if (values[1].ulPropTag == kSmtpAddress && values[1].Value.lpszW && *values[1].Value.lpszW) {
        return values[1].Value.lpszW;
    }
    for (int i = 0; i < 3; ++i) {
        // Pair i starts at 2 + 2 * i, so the third pair, i = 2, is values 6 and 7. An address
        // counts if its own type is SMTP; one of another type, such as EX, is passed over even
        // when it is filled in.
        const SPropValue &type = values[2 + 2 * i];
        const SPropValue &address = values[3 + 2 * i];
        if (type.ulPropTag == emailTypes[i] && type.Value.lpszW && _wcsicmp(type.Value.lpszW, L"SMTP") == 0 &&
            address.ulPropTag == emailAddresses[i] && address.Value.lpszW && *address.Value.lpszW) {
            return address.Value.lpszW;
        }
    }
    return nullptr;
}

using IdMapperFromAcntGuidFn = void *(WINAPI *)(const std::wstring &);

}  // namespace

// Works on message, or on the inner message when that is null. Embedded exceptions are converted
// first by calling itself on each, then the message's own recipient lists are replaced by their
// members. The first failure ends it with FALSE; changed reports whether an exception was altered
// or members were added.
BOOL KorvexMessage::ConvertDistListToAttendees(IMessage *message, BOOL *changed)
{
    const wchar_t *function = KVX_LIST_NAME(ConvertDistListToAttendees);
    ObjectLog::ApiBlock block(function, IdText());
    IMessage *target = message ? message : m_pInner;
    BOOL ignored = FALSE;
    BOOL &anyChange = changed ? *changed : ignored;
    // Cleared before the first possible return, so an early failure does not leave the caller's
    // old value standing.
    anyChange = FALSE;
    if (!target) {
        return FALSE;
    }
    // Exceptions: embedded messages in the attachments.
    {
        Ref<IMAPITable> attachments;
        HRESULT hr = target->GetAttachmentTable(MAPI_UNICODE, attachments.Out());
        if (FAILED(hr) || !attachments) {
            ObjectLog::Error(kListSource, function, __LINE__)(L" could not get attachment table. hr: 0x%x", hr);
            return FALSE;
        }
        ULONG count = 0;
        hr = attachments->GetRowCount(0, &count);
        if (FAILED(hr)) {
            ObjectLog::Error(kListSource, function, __LINE__)(L" GetRowCount() failed. hr: 0x%x", hr);
            return FALSE;
        }
        if (count) {
            // The order matters: the loop below reads the number as column 0 and the method as
            // column 1.
            SizedSPropTagArray(2, columns) = {2, {PR_ATTACH_NUM, PR_ATTACH_METHOD}};
            hr = attachments->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
            if (FAILED(hr)) {
                ObjectLog::Error(kListSource, function, __LINE__)(L" SetColumns failed. hr: 0x%x", hr);
                return FALSE;
            }
            Rows rows;
            hr = ReadAll(attachments.Get(), nullptr, &rows.rows);
            if (FAILED(hr) || !rows.rows) {
                ObjectLog::Error(kListSource, function, __LINE__)(L" query rows failed. hr: 0x%x", hr);
                return FALSE;
            }
            for (ULONG i = 0; i < rows.rows->cRows; ++i) {
                const SRow &row = rows.rows->aRow[i];
                const SPropValue *number = Column(row, 0, PR_ATTACH_NUM);
                const SPropValue *method = Column(row, 1, PR_ATTACH_METHOD);
                // Ordinary file attachments and rows lacking either value are passed over; neither
                // is an error.
                if (!number || !method || static_cast<ULONG>(method->Value.l) != kEmbeddedMessageMethod) {
                    continue;
                }
                Ref<IAttach> attach;
                // Opened by the attachment's own number, not by i, since the numbers need not
                // follow the order of the rows.
                hr = target->OpenAttach(number->Value.l, nullptr, MAPI_MODIFY, attach.Out());
                if (FAILED(hr) || !attach) {
                    ObjectLog::Error(kListSource, function, __LINE__)(L" OpenAttach() failed or index: %d. hr: 0x%x",
                                                                     static_cast<int>(i), hr);
                    return FALSE;
                }
                Ref<IMessage> embedded;
                hr = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY, embedded.OutUnknown());
                if (FAILED(hr) || !embedded) {
                    ObjectLog::Error(kListSource, function, __LINE__)(L"could not open attachment property, hr: %x",
                                                                     hr);
                    return FALSE;
                }
                BOOL embeddedChanged = FALSE;
                // The call for the exception saves the embedded message itself when it adds
                // members to it.
                if (!ConvertDistListToAttendees(embedded.Get(), &embeddedChanged)) {
                    ObjectLog::Error(kListSource, function, __LINE__)(
                        L"  ConvertDistListToAttendees() failed on index: %d", static_cast<int>(i));
                    return FALSE;
                }
                if (embeddedChanged) {
                    anyChange = TRUE;
                    // MAPI keeps changes to an embedded message just in its attachment until that
                    // is saved as well, so this save has to follow the embedded message's own.
                    hr = attach->SaveChanges(KEEP_OPEN_READWRITE);
                    if (FAILED(hr)) {
                        ObjectLog::Error(kListSource, function, __LINE__)(
                            L" SaveChanges() failed on the attachment. hr: 0x%x", hr);
                        return FALSE;
                    }
                }
            }
        }
    }
    Ref<IMAPITable> recipients;
    HRESULT hr = target->GetRecipientTable(MAPI_UNICODE, recipients.Out());
    if (FAILED(hr) || !recipients) {
        ObjectLog::Error(kListSource, function, __LINE__)(L" could not get the recipient table. hr: 0x%x", hr);
        return FALSE;
    }
    ULONG count = 0;
    hr = recipients->GetRowCount(0, &count);
    if (FAILED(hr)) {
        ObjectLog::Error(kListSource, function, __LINE__)(L" GetRowCount on recipient table failed. hr: 0x%x", hr);
        return FALSE;
    }
    // A message without recipients is a success, and anyChange keeps what the exceptions reported.
    if (!count) {
        return TRUE;
    }
    // The row id names the row to remove.
    SizedSPropTagArray(5, columns) = {5, {PR_DISPLAY_TYPE, PR_OBJECT_TYPE, PR_ENTRYID, PR_RECIPIENT_TYPE, PR_ROWID}};
    hr = recipients->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    if (FAILED(hr)) {
        ObjectLog::Error(kListSource, function, __LINE__)(L" SetColumns recipient table failed. hr: 0x%x", hr);
        return FALSE;
    }
    Rows rows;
    // The rows are a copy of the table, so the recipients added and removed below do not disturb
    // the loop over them.
    hr = ReadAll(recipients.Get(), nullptr, &rows.rows);
    if (FAILED(hr) || !rows.rows) {
        ObjectLog::Error(kListSource, function, __LINE__)(L" query rows on the recipient table failed. hr: 0x%x", hr);
        return FALSE;
    }
    ObjectLog::Comment(Util::LogBits::Detailed)(L" original recipient table rows");
    ::DumpRows(rows.rows, Util::LogBits::Rows, false);
    // Points into rows, which must stay alive and unmoved until the last list has been handled.
    std::vector<const SRow *> lists;
    for (ULONG i = 0; i < rows.rows->cRows; ++i) {
        const SPropValue *type = Column(rows.rows->aRow[i], 1, PR_OBJECT_TYPE);
        if (type && type->Value.l == MAPI_DISTLIST) {
            lists.push_back(&rows.rows->aRow[i]);
        }
    }
    ObjectLog::Comment()(L" found %d distlists in the recipients table.", static_cast<int>(lists.size()));
    if (lists.empty()) {
        ObjectLog::Comment()(L" no dist lists to process.");
        return TRUE;
    }
    BOOL added = FALSE;
    for (size_t i = 0; i < lists.size(); ++i) {
        ObjectLog::Comment()(L" processing dist list %d.", static_cast<int>(i));
        const SPropValue *entryId = Column(*lists[i], 2, PR_ENTRYID);
        const SPropValue *recipientType = Column(*lists[i], 3, PR_RECIPIENT_TYPE);
        const SPropValue *rowId = Column(*lists[i], 4, PR_ROWID);
        // Checked before the expansion, because without a row id the list could not be removed
        // afterwards and would stand beside its own members.
        if (!entryId || !entryId->Value.bin.cb || !rowId) {
            ObjectLog::Error(kListSource, function, __LINE__)(L" recipient table had invalid entry id for dist list.");
            return FALSE;
        }
        BOOL listAdded = FALSE;
        // A list without a recipient type is treated as a To recipient.
        if (!ExpandAndAddDistListUsers(target, entryId->Value.bin, recipientType ? recipientType->Value.l : MAPI_TO,
                                       &listAdded)) {
            ObjectLog::Error(kListSource, function, __LINE__)(L"ExpandAndAddDistListUsers() failed for distlist.");
            return FALSE;
        }
        added = added || listAdded;
        // The list goes after its members are in, so a failed expansion leaves its row in place.
        hr = RemoveRecipient(target, static_cast<ULONG>(rowId->Value.l));
        if (FAILED(hr)) {
            ObjectLog::Error(kListSource, function, __LINE__)(
                L" ModifyRecipients to remove the dist list from the recipient table failed. hr: 0x%x", hr);
            return FALSE;
        }
    }
    if (added) {
        anyChange = TRUE;
        hr = target->SaveChanges(KEEP_OPEN_READWRITE);
        if (FAILED(hr)) {
            ObjectLog::Error(kListSource, function, __LINE__)(L" SaveChanges() failed. hr: 0x%x", hr);
            return FALSE;
        }
    }
    return TRUE;
}

// Opens an expansion with an empty path of lists. ExpandDistList writes through added without a
// null check and does not clear it, so a valid, cleared flag is supplied here.
BOOL KorvexMessage::ExpandAndAddDistListUsers(IMessage *message, const SBinary &listEntryId, LONG recipientType,
                                              BOOL *added)
{
    BOOL ignored = FALSE;
    BOOL &anyAdded = added ? *added : ignored;
    anyAdded = FALSE;
    std::vector<std::vector<BYTE>> expanding;
    return ExpandDistList(message ? message : m_pInner, listEntryId, recipientType, &anyAdded, expanding);
}

BOOL KorvexMessage::ExpandDistList(IMessage *message, const SBinary &listEntryId, LONG recipientType, BOOL *added,
                                   std::vector<std::vector<BYTE>> &expanding)
{
    const wchar_t *function = KVX_LIST_NAME(ExpandAndAddDistListUsers);
    ObjectLog::ApiBlock block(function, IdText());
    std::vector<BYTE> id(listEntryId.lpb, listEntryId.lpb + listEntryId.cb);
    // expanding holds the lists now open from the outermost down, not every list seen. If A
    // contains B and B contains A, the path is {A, B} when A comes up again and that A is skipped.
    // A list named in two separate branches is expanded in both, as its id is popped in between.
    if (std::find(expanding.begin(), expanding.end(), id) != expanding.end()) {
        ObjectLog::Warning(kListSource, function, __LINE__)(L" a dist list contains itself; skipping it.");
        return TRUE;
    }
    // Bounds the recursion for long chains of different lists, which the check above cannot catch.
    // The answer is TRUE, so the conversion goes on without the deeper members.
    if (expanding.size() >= kMaxDistListDepth) {
        ObjectLog::Warning(kListSource, function, __LINE__)(L" dist lists nested deeper than %d; skipping the rest.",
                                                            static_cast<int>(kMaxDistListDepth));
        return TRUE;
    }
    std::wstring profile;
    IStoreContext *context = nullptr;
    if (m_pStore && g_StoreContextManager.GetContextForStore(m_pStore->ContextKey(), &context, 0) && context) {
        context->GetProfileName(profile);
        context->Release();
    } else {
        ObjectLog::Error(kListSource, function, __LINE__)(L"Failed to get context for store");
    }
    // A missing context is logged but not fatal: the global profile name is used to find the
    // support object.
    if (profile.empty()) {
        profile = Rpc::UserSession::GetGlobalProfileName();
    }
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(profile.c_str());
    if (!support) {
        ObjectLog::Error(kListSource, function, __LINE__)(L" could not get the support object.");
        return FALSE;
    }
    ULONG type = 0;
    Ref<IUnknown> object;
    // With a null interface id MAPI returns the standard interface for the kind of object. The
    // test of type below is therefore what permits the cast to IDistList.
    HRESULT hr = support->OpenEntry(listEntryId.cb, reinterpret_cast<ENTRYID *>(listEntryId.lpb), nullptr,
                                    MAPI_BEST_ACCESS, &type, object.Out());
    if (FAILED(hr) || !object) {
        ObjectLog::Error(kListSource, function, __LINE__)(L" could not open the dist list. hr: 0x%x", hr);
        return FALSE;
    }
    if (type != MAPI_DISTLIST) {
        ObjectLog::Error(kListSource, function, __LINE__)(L" could not open the object as a dist list");
        return FALSE;
    }
    auto *list = static_cast<IDistList *>(object.Get());
    Ref<IMAPITable> contents;
    hr = list->GetContentsTable(MAPI_UNICODE, contents.Out());
    if (FAILED(hr) || !contents) {
        ObjectLog::Error(kListSource, function, __LINE__)(L" GetContentsTable failed on distlist. hr: 0x%x", hr);
        return FALSE;
    }
    ULONG count = 0;
    // A list whose rows cannot be counted is handled like an empty one: no members and no failure.
    if (FAILED(contents->GetRowCount(0, &count)) || !count) {
        return TRUE;
    }
    // The loop below depends on this order: entry id at 2, recipient type at 4, object type at 5.
    // The member's rows go to AddRecipients with these columns, so they are also what the new
    // recipient gets.
    SizedSPropTagArray(6, columns) = {6, {PR_DISPLAY_NAME_W, PR_ADDRTYPE_W, PR_ENTRYID, PR_EMAIL_ADDRESS_W,
                                          PR_RECIPIENT_TYPE, PR_OBJECT_TYPE}};
    hr = contents->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    if (FAILED(hr)) {
        ObjectLog::Error(kListSource, function, __LINE__)(L" SetColumns failed. hr: 0x%x", hr);
        return FALSE;
    }
    Rows rows;
    hr = ReadAll(contents.Get(), nullptr, &rows.rows);
    if (FAILED(hr) || !rows.rows) {
        ObjectLog::Error(kListSource, function, __LINE__)(L" query rows on the user table failed. hr: 0x%x", hr);
        return FALSE;
    }
    // Pushed after the last early return, so that each push is matched by the pop at the end. id
    // is moved from and must not be used below.
    expanding.push_back(std::move(id));
    // Members go in as one batch between nested lists, so the recipients keep the list's order.
    std::vector<SRow *> pending;
    auto flush = [&]() {
        const HRESULT result = AddRecipients(message, pending);
        if (FAILED(result)) {
            ObjectLog::Error(kListSource, function, __LINE__)(L" could not ModifyRecipients, hr: %x", result);
        }
        return SUCCEEDED(result);
    };
    BOOL result = TRUE;
    for (ULONG i = 0; i < rows.rows->cRows && result; ++i) {
        SRow &row = rows.rows->aRow[i];
        const SPropValue *objectType = Column(row, 5, PR_OBJECT_TYPE);
        if (objectType && objectType->Value.l == MAPI_DISTLIST) {
            ObjectLog::Comment()(L" found a dist list in a dist list.");
            const SPropValue *nested = Column(row, 2, PR_ENTRYID);
            // A nested list that cannot be identified is left out with a warning and the other
            // members still go in.
            if (!nested || !nested->Value.bin.cb) {
                ObjectLog::Warning(kListSource, function, __LINE__)(L" a dist list in a dist list has no entry id.");
                continue;
            }
            // The waiting members go in before the nested list is opened. For a list of M1, L and
            // M2 the recipients become M1, the members of L, then M2; without the flush, L's
            // members would come first.
            if (!flush() || !ExpandDistList(message, nested->Value.bin, recipientType, added, expanding)) {
                ObjectLog::Error(kListSource, function, __LINE__)(
                    L" ExpandAndAddDistListUsers() failed for a dist list in a dist list.");
                result = FALSE;
            }
            continue;
        }
        // The recipient type is written to column 4 below, so a row must have at least five.
        if (row.cValues < 5) {
            continue;
        }
        *added = TRUE;
        // The member takes the type of the list it replaces, so a Cc list yields Cc recipients.
        // The tag is set too because a member row may have an error value in this slot, and
        // AddRecipients would drop it.
        row.lpProps[4].ulPropTag = PR_RECIPIENT_TYPE;
        row.lpProps[4].Value.l = recipientType;
        pending.push_back(&row);
    }
    // Adds the members after the last nested list. After a failure in the loop they are left to be
    // freed with the rows.
    if (result && !flush()) {
        result = FALSE;
    }
    // Reached on success and failure alike, so the path is again what the caller passed in.
    expanding.pop_back();
    return result;
}

// Runs when a contact's one-off members are among the requested tags. The stored nodes are
// resolved into Outlook's member properties, and the nodes are deleted once every one of them has
// been resolved; until then they stay and are tried again on a later read.
void KorvexMessage::ConvertMNodesToContactGroupMembers(const SPropTagArray *tags)
{
    if (m_itemType != Mail::Item_Contact || !tags || !m_pInner) {
        return;
    }
    const ULONG oneOffs = Tag(NamedProps::PidLidDistributionListOneOffMembers, PT_MV_BINARY);
    bool asked = false;
    for (ULONG i = 0; i < tags->cValues && !asked; ++i) {
        // The ids are compared without the types, so a caller that asks for the property with an
        // unspecified type is served too.
        asked = PROP_ID(tags->aulPropTag[i]) == PROP_ID(oneOffs);
    }
    // An id of 0 is refused even if it matched, since a requested tag with id 0 would compare
    // equal to it.
    if (!asked || !PROP_ID(oneOffs)) {
        return;
    }
    const wchar_t *function = KVX_LIST_NAME(ConvertMNodesToContactGroupMembers);
    ObjectLog::Comment()(L"Getting PR_CONTACT_ONEOFFMEMBERS");
    const ULONG nodesTag = Tag(NamedProps::PR_KORVEX_M_NODES, PT_MV_UNICODE);
    SPropValue *nodes = nullptr;
    const HRESULT read = PROP_ID(nodesTag) ? HrGetOneProp(m_pInner, nodesTag, &nodes) : MAPI_E_NOT_FOUND;
    if (read == MAPI_E_NOT_ENOUGH_MEMORY) {
        // Too large for one read; the nodes stay as they are.
        ObjectLog::Error(kListSource, function, __LINE__)(L"PR_KORVEX_M_NODES too large to read. hr:%08X", read);
    }
    if (FAILED(read) || !nodes) {
        return;
    }
    // Frees the nodes on every return below; the node pointers in the loop lie inside this buffer.
    Util::ScopedBuffer<SPropValue> held(nodes);
    ObjectLog::Comment()(L"Found PR_KORVEX_M_NODES -> Need to update broken links");
    ::DumpPropValue(nodes);
    Mail::ContactGroupMembers members;
    for (ULONG i = 0; i < nodes->Value.MVszW.cValues; ++i) {
        const wchar_t *node = nodes->Value.MVszW.lppszW[i];
        // The kind, a colon, the value; a node without them is kept as a member of no kind.
        if (node && node[0] && node[1] == L':') {
            // "C:42" becomes the kind C with the value "42". Just the first colon separates, so
            // "C:acct:42" keeps "acct:42" as its value.
            members.put(node[0], node + 2);
        } else {
            // No branch of AddPersContactGroupMembers_m_nodes accepts the kind '?', so such a node
            // makes it return FALSE and the stored nodes are kept.
            members.put(L'?', node ? node : L"");
        }
    }
    // FALSE can also mean that some members were written and others not. Keeping the nodes lets
    // the rest be resolved later.
    if (!AddPersContactGroupMembers_m_nodes(members)) {
        return;
    }
    SizedSPropTagArray(1, remove) = {1, {nodesTag}};
    HRESULT hr = m_pInner->DeleteProps(reinterpret_cast<SPropTagArray *>(&remove), nullptr);
    if (FAILED(hr)) {
        ObjectLog::Error(kListSource, function, __LINE__)(L"Failed to delete PR_KORVEX_M_NODES  hr:%08X", hr);
        return;
    }
    // Commits the new member properties and the removal of the nodes together. When the deletion
    // fails this save is not reached.
    m_pInner->SaveChanges(KEEP_OPEN_READWRITE);
}

// Turns each node into a one-off entry id and a member entry id and writes both lists with their
// checksum to the inner message, without saving it. A node that fails is skipped and turns the
// answer to FALSE, while the others are still written.
BOOL KorvexMessage::AddPersContactGroupMembers_m_nodes(const Mail::ContactGroupMembers &members)
{
    const wchar_t *function = KVX_LIST_NAME(AddPersContactGroupMembers_m_nodes);
    ObjectLog::ApiBlock block(function, IdText());
    IMAPISupport *support = Rpc::UserSession::GetSupportObject();
    if (!support) {
        ObjectLog::Error(kListSource, function, __LINE__)(L"Failed to get sup obj");
        return FALSE;
    }
    IStoreContext *context = nullptr;
    if (!m_pStore || !g_StoreContextManager.GetContextForStore(m_pStore->ContextKey(), &context, 0) || !context) {
        ObjectLog::Error(kListSource, function, __LINE__)(L"Failed to get current store context");
        return FALSE;
    }
    GUID owner{};
    const BOOL hasOwner = context->GetStoreOwnerGuid(owner);
    std::wstring profile;
    context->GetProfileName(profile);
    // Owner id and profile name have been copied out, so the context can go before the checks that
    // may return.
    context->Release();
    if (!hasOwner) {
        ObjectLog::Error(kListSource, function, __LINE__)(L"Failed to get current store owner GUID");
        return FALSE;
    }
    wchar_t ownerText[Util::Guid::cchText] = {};
    // The account taken for contact nodes that do not name one.
    const std::wstring ownerAccount = Util::Guid(owner).toString(ownerText, Util::Guid::cchText);
    IStoreContext *primary = nullptr;
    if (!g_StoreContextManager.GetPrimaryStoreContext(profile.empty() ? nullptr : profile.c_str(), &primary) ||
        !primary) {
        ObjectLog::Error(kListSource, function, __LINE__)(L"Failed to get primary store context");
        return FALSE;
    }
    IMsgStore *primaryStore = primary->GetInnerStore();
    primary->Release();
    if (!primaryStore) {
        ObjectLog::Error(kListSource, function, __LINE__)(L"Failed to get primary store");
        return FALSE;
    }

    BOOL answer = TRUE;
    // The two lists run in parallel: entry i of each describes the same member. Both must
    // therefore be extended together, and only when nothing more can fail for that member.
    std::vector<std::vector<BYTE>> oneOffIds;
    std::vector<std::vector<BYTE>> memberIds;
    auto oneOff = [&](const std::wstring &name, const std::wstring &address, std::vector<BYTE> &out) {
        ULONG cb = 0;
        ENTRYID *eid = nullptr;
        // The casts are there because CreateOneOff takes non-const strings, and MAPI_UNICODE tells
        // it that they are wide. The id it allocates is copied and then freed below.
        const HRESULT hr = support->CreateOneOff(const_cast<wchar_t *>(name.c_str()), const_cast<wchar_t *>(L"SMTP"),
                                                 const_cast<wchar_t *>(address.c_str()), MAPI_UNICODE, &cb, &eid);
        if (FAILED(hr) || !eid) {
            return false;
        }
        out.assign(reinterpret_cast<BYTE *>(eid), reinterpret_cast<BYTE *>(eid) + cb);
        MAPIFreeBuffer(eid);
        return true;
    };
    const ULONG galRef = Tag(NamedProps::PR_KORVEX_GAL_REF, PT_UNICODE);
    const ULONG emailTypes[3] = {Tag(NamedProps::PidLidEmail1AddressType, PT_UNICODE),
                                 Tag(NamedProps::PidLidEmail2AddressType, PT_UNICODE),
                                 Tag(NamedProps::PidLidEmail3AddressType, PT_UNICODE)};
    const ULONG emailAddresses[3] = {Tag(NamedProps::PidLidEmail1EmailAddress, PT_UNICODE),
                                     Tag(NamedProps::PidLidEmail2EmailAddress, PT_UNICODE),
                                     Tag(NamedProps::PidLidEmail3EmailAddress, PT_UNICODE)};
    Ref<IMAPIFolder> gal;
    // The folder is looked up for the first G member and reused for the later ones. The flag also
    // keeps a failed lookup from being repeated for each of them.
    bool galRead = false;
    for (const Mail::ContactGroupMembers::Member &member : members) {
        std::vector<BYTE> entryId;
        Ref<IMAPIProp> contact;
        if (member.type == L'I') {
            std::wstring name;
            std::wstring address;
            // An inline member has no contact behind it, so the same one-off id serves in both
            // lists.
            SplitInline(member.value, name, address);
            std::vector<BYTE> id;
            if (!oneOff(name, address, id)) {
                ObjectLog::Error(kListSource, function, __LINE__)(L"Failed to create OneOff entry for %ls",
                                                                 member.value.c_str());
                answer = FALSE;
                continue;
            }
            // Copied first and moved second; the other way round the one-off list would get an
            // empty id.
            oneOffIds.push_back(id);
            memberIds.push_back(std::move(id));
            continue;
        }
        if (member.type == L'C') {
            // The last colon separates account and item: "acct:42" is item 42 of acct, while plain
            // "42" is item 42 of the store's owner.
            const size_t colon = member.value.rfind(L':');
            const std::wstring account = colon == std::wstring::npos ? ownerAccount : member.value.substr(0, colon);
            const long itemId = ItemIdOf(colon == std::wstring::npos ? member.value : member.value.substr(colon + 1));
            if (!itemId) {
                ObjectLog::Error(kListSource, function, __LINE__)(L"Bad mid");
                answer = FALSE;
                continue;
            }
            // Finds the module if it is already loaded in the process and takes no reference, so
            // there is nothing to free.
            HMODULE module = GetModuleHandleW(L"KVXSTORE32.dll");
            if (!module) {
                ObjectLog::Error(kListSource, function, __LINE__)(L"failed to get hModStore. Can't update other MCLs");
                answer = FALSE;
                continue;
            }
            // The compiler cannot check this cast. The exported function must keep the signature
            // and WINAPI convention of IdMapperFromAcntGuidFn and share the layout of std::wstring
            // with this code.
            const auto mapperOf = reinterpret_cast<IdMapperFromAcntGuidFn>(
                reinterpret_cast<void *>(GetProcAddress(module, "IdMapperFromAcntGuid_")));
            if (!mapperOf) {
                ObjectLog::Error(kListSource, function, __LINE__)(L"failed to get pfnIdMapperFromAcntGuid");
                answer = FALSE;
                continue;
            }
            auto *mapper = static_cast<Mapi::IdMapper *>(mapperOf(account));
            if (!mapper) {
                ObjectLog::Error(kListSource, function, __LINE__)(L"Can't find suitable Id Mapper");
                answer = FALSE;
                continue;
            }
            ULONG type = 0;
            ULONG cb = 0;
            BYTE *eid = nullptr;
            // The outcome is judged by what comes back instead of the return value: a missing id
            // is warned about here, and a missing contact is caught after the branches.
            mapper->Get(itemId, &type, contact.OutUnknown(), &cb, &eid);
            if (eid) {
                entryId.assign(eid, eid + cb);
                Mapi::Memory::FreeBuffer(eid);
            } else {
                ObjectLog::Warning(kListSource, function, __LINE__)(L"Target contact not yet available");
            }
        } else if (member.type == L'G') {
            if (!galRead) {
                galRead = true;
                *gal.Out() = Mapi::GetKorvexFolder(primaryStore, const_cast<wchar_t *>(L"Global Address List"));
            }
            if (!gal) {
                ObjectLog::Error(kListSource, function, __LINE__)(L"GAL folder does not exist");
                answer = FALSE;
                continue;
            }
            Ref<IMAPITable> table;
            HRESULT hr = gal->GetContentsTable(MAPI_UNICODE, table.Out());
            if (FAILED(hr) || !table) {
                ObjectLog::Error(kListSource, function, __LINE__)(L"failed to get contents table. hr = 0x%08x", hr);
                answer = FALSE;
                continue;
            }
            // Column 1 must stay PR_ENTRYID, as it is read by that index from the row found below.
            SizedSPropTagArray(2, galColumns) = {2, {galRef, PR_ENTRYID}};
            hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&galColumns), 0);
            if (FAILED(hr)) {
                ObjectLog::Error(kListSource, function, __LINE__)(L"SetColumns failed. hr = 0x%08x", hr);
                answer = FALSE;
                continue;
            }
            SSortOrderSet order = {1, 0, 0, {{galRef, TABLE_SORT_ASCEND}}};
            hr = table->SortTable(&order, 0);
            if (FAILED(hr)) {
                ObjectLog::Error(kListSource, function, __LINE__)(
                    L"Failed to sort GAL contents table. hr = 0x%08x", hr);
                answer = FALSE;
                continue;
            }
            // Borrows the member's string, which outlives the search. MAPI wants the tag both in
            // the restriction and in the value compared with it.
            SPropValue wanted{};
            wanted.ulPropTag = galRef;
            wanted.Value.lpszW = const_cast<wchar_t *>(member.value.c_str());
            SRestriction equal{};
            equal.rt = RES_PROPERTY;
            equal.res.resProperty.relop = RELOP_EQ;
            equal.res.resProperty.ulPropTag = galRef;
            equal.res.resProperty.lpProp = &wanted;
            // Leaves the table's cursor on the first match, so the QueryRows call for one row that
            // follows returns that match.
            hr = table->FindRow(&equal, BOOKMARK_BEGINNING, 0);
            if (FAILED(hr)) {
                ObjectLog::Error(kListSource, function, __LINE__)(L"FindRow failed. hr = 0x%08x", hr);
                answer = FALSE;
                continue;
            }
            Rows row;
            hr = table->QueryRows(1, 0, &row.rows);
            // Null if the query failed, gave no row, or gave a row whose entry id is an error
            // value; all three skip the member.
            const SPropValue *eid = SUCCEEDED(hr) && row.rows && row.rows->cRows == 1
                                        ? Column(row.rows->aRow[0], 1, PR_ENTRYID)
                                        : nullptr;
            if (!eid) {
                ObjectLog::Error(kListSource, function, __LINE__)(L"QueryRows failed. hr = 0x%08x", hr);
                answer = FALSE;
                continue;
            }
            entryId.assign(eid->Value.bin.lpb, eid->Value.bin.lpb + eid->Value.bin.cb);
            ULONG type = 0;
            hr = primaryStore->OpenEntry(eid->Value.bin.cb, reinterpret_cast<ENTRYID *>(eid->Value.bin.lpb), nullptr,
                                         MAPI_BEST_ACCESS, &type, contact.OutUnknown());
            if (FAILED(hr) || !contact) {
                ObjectLog::Error(kListSource, function, __LINE__)(L"Failed to open GAL contact");
                answer = FALSE;
                continue;
            }
        } else {
            ObjectLog::Error(kListSource, function, __LINE__)(L"Unexpected type");
            answer = FALSE;
            continue;
        }
        // Mainly for contacts the mapper does not have yet. The FALSE keeps the nodes stored, so
        // the member can be resolved once the contact has arrived.
        if (!contact) {
            ObjectLog::Warning(kListSource, function, __LINE__)(L"Not found - maybe not synced to KVX yet");
            answer = FALSE;
            continue;
        }
        // SmtpAddressOf reads these by position, so the order here and the indexes there must
        // change together.
        SizedSPropTagArray(8, wantedTags) = {8,
                                             {PR_DISPLAY_NAME_W, kSmtpAddress, emailTypes[0], emailAddresses[0],
                                              emailTypes[1], emailAddresses[1], emailTypes[2], emailAddresses[2]}};
        ULONG count = 0;
        SPropValue *values = nullptr;
        HRESULT hr = contact->GetProps(reinterpret_cast<SPropTagArray *>(&wantedTags), MAPI_UNICODE, &count, &values);
        // Owns the buffer that address and name point into, so it has to last until the one-off
        // entry has been created from them.
        Util::ScopedBuffer<SPropValue> heldValues(values);
        // A property the contact lacks does not fail the call; its slot holds an error value and
        // the count is still 8.
        if (FAILED(hr) || !values || count != 8) {
            ObjectLog::Error(kListSource, function, __LINE__)(L"GetProps failed. hr:%08X", hr);
            answer = FALSE;
            continue;
        }
        const wchar_t *address = SmtpAddressOf(values, const_cast<ULONG *>(emailTypes),
                                                const_cast<ULONG *>(emailAddresses));
        if (!address) {
            ObjectLog::Error(kListSource, function, __LINE__)(L"Failed to obtain an email address. hr:%08X", hr);
            answer = FALSE;
            continue;
        }
        // A contact without a display name is shown by its address.
        const wchar_t *name = values[0].ulPropTag == PR_DISPLAY_NAME_W && values[0].Value.lpszW
                                  ? values[0].Value.lpszW
                                  : address;
        std::vector<BYTE> id;
        if (!oneOff(name, address, id)) {
            ObjectLog::Error(kListSource, function, __LINE__)(L"Failed to create OneOff ");
            answer = FALSE;
            continue;
        }
        // The mapper can deliver a contact without its entry id; such a member has nothing to be
        // wrapped.
        if (entryId.empty()) {
            ObjectLog::Error(kListSource, function, __LINE__)(L"Failed to wrap EID");
            answer = FALSE;
            continue;
        }
        ULONG cbWrapped = 0;
        Mapi::WrappedEntryId *wrapped = nullptr;
        // The member list gets the contact's entry id wrapped as a mailbox contact, while the
        // one-off list gets the plain name and address.
        if (!Mapi::WrapEntryID(static_cast<ULONG>(entryId.size()), reinterpret_cast<ENTRYID *>(entryId.data()),
                               Mapi::kWrappedMailboxContact, &cbWrapped, &wrapped) ||
            !wrapped) {
            ObjectLog::Error(kListSource, function, __LINE__)(L"Failed to wrap EID");
            answer = FALSE;
            continue;
        }
        // The wrapped id is copied before it is freed. Both lists are extended only here, past the
        // last check, which keeps them in step.
        memberIds.emplace_back(reinterpret_cast<BYTE *>(wrapped), reinterpret_cast<BYTE *>(wrapped) + cbWrapped);
        Mapi::Memory::FreeBuffer(wrapped);
        oneOffIds.push_back(std::move(id));
    }

    // One-off members, members and the checksum over the member ids, in one write.
    void *buffer = nullptr;
    // Room for three values at most: the two lists and the checksum.
    if (FAILED(Mapi::Memory::AllocateBuffer(3 * sizeof(SPropValue), &buffer)) || !buffer) {
        ObjectLog::Error(kListSource, function, __LINE__)(L"Out of memory");
        return FALSE;
    }
    Util::ScopedBuffer<SPropValue> props(static_cast<SPropValue *>(buffer));
    SPropValue *out = props.Get();
    ULONG written = 0;
    auto addList = [&](ULONG tag, std::vector<std::vector<BYTE>> &ids) {
        // An empty list takes no slot and sets no property, so with no usable member the checksum
        // is the single value written.
        if (ids.empty()) {
            return true;
        }
        void *array = nullptr;
        // Attached to buffer, so it is freed together with it and needs no release of its own.
        if (FAILED(Mapi::Memory::AllocateMore(static_cast<ULONG>(ids.size() * sizeof(SBinary)), buffer, &array)) ||
            !array) {
            return false;
        }
        auto *bins = static_cast<SBinary *>(array);
        for (size_t i = 0; i < ids.size(); ++i) {
            bins[i].cb = static_cast<ULONG>(ids[i].size());
            // Points into the id vectors without copying them, so both lists must stay unchanged
            // until SetProps has returned.
            bins[i].lpb = ids[i].data();
        }
        out[written].ulPropTag = tag;
        out[written].Value.MVbin.cValues = static_cast<ULONG>(ids.size());
        out[written].Value.MVbin.lpbin = bins;
        ++written;
        return true;
    };
    if (!addList(Tag(NamedProps::PidLidDistributionListOneOffMembers, PT_MV_BINARY), oneOffIds) ||
        !addList(Tag(NamedProps::PidLidDistributionListMembers, PT_MV_BINARY), memberIds)) {
        ObjectLog::Error(kListSource, function, __LINE__)(L"Out of memory");
        return FALSE;
    }
    long crc = 0;
    for (std::vector<BYTE> &id : memberIds) {
        // Each result feeds the next call, so the checksum runs over the member ids as one
        // sequence and changes with their order. The one-off ids are not part of it.
        crc = Mapi::CRC32(crc, id.data(), static_cast<ULONG>(id.size()));
    }
    out[written].ulPropTag = Tag(NamedProps::PidLidDistributionListChecksum, PT_LONG);
    out[written].Value.l = crc;
    ++written;
    // One call writes lists and checksum together, since a checksum that does not fit the members
    // would describe another list. The caller does the saving.
    const HRESULT hr = m_pInner->SetProps(written, out, nullptr);
    if (FAILED(hr)) {
        ObjectLog::Error(kListSource, function, __LINE__)(L"SetProps failed %08x", hr);
        return FALSE;
    }
    // TRUE means that every member was resolved and written; the caller deletes the stored nodes
    // on the strength of it.
    return answer;
}

}  // namespace Korvex::Store
