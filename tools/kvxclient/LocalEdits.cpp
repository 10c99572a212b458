/*
 * Makes the client's changes to a store through ordinary MAPI calls and prints one line for each
 * when it is done. Edits and new items follow one path: open or create the message, gather the
 * property values, set them in one call, save, then read back what to print. Move and delete act
 * on the parent folder instead, which Place finds from the message. The property values and entry
 * lists borrow the caller's memory, so the strings and bytes behind them must live until the MAPI
 * call returns.
 */
#include "LocalEdits.h"

#include <mapiutil.h>

#include <vector>

#include "ClientError.h"
#include "ItemView.h"
#include "Output.h"
#include "StoreBrowser.h"
#include "common/ComPtr.h"

namespace KvxClient {

using KvxPlatform::ComPtr;

namespace {

// The special folders' entry ids on the root folder (the SDK headers lack them).
constexpr ULONG kIpmContactEntryId = PROP_TAG(PT_BINARY, 0x36D1);
constexpr ULONG kIpmDraftsEntryId = PROP_TAG(PT_BINARY, 0x36D7);
// Belongs to kPsetAppointment, while the four ids below belong to kPsetAddress. An id means
// something only together with its set.
constexpr LONG kLidLocation = 0x8208;
constexpr LONG kLidFileUnder = 0x8005;
constexpr LONG kLidEmail1DisplayName = 0x8080;
constexpr LONG kLidEmail1AddressType = 0x8082;
constexpr LONG kLidEmail1Address = 0x8083;

// A text value pointing at the caller's text, which must outlive it (no temporaries).
SPropValue Text(ULONG tag, const wchar_t *text)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszW = const_cast<wchar_t *>(text);
    return v;
}
// Keeps a pointer into the string, so the string must be neither changed nor destroyed before
// SetProps.
SPropValue Text(ULONG tag, const std::wstring &text) { return Text(tag, text.c_str()); }
// Makes Text(tag, a + b) a compile error. The joined string would be gone at the end of the
// statement and leave the value pointing at freed memory.
SPropValue Text(ULONG tag, std::wstring &&text) = delete;

// For text that is only shown or compared: any failure gives an empty string. The tag must be a
// Unicode one, since the value is read through lpszW.
std::wstring TextOf(IMAPIProp *object, ULONG tag)
{
    LPSPropValue value = nullptr;
    std::wstring text;
    if (SUCCEEDED(HrGetOneProp(object, tag, &value)) && value->ulPropTag == tag && value->Value.lpszW) {
        text = value->Value.lpszW;
    }
    MAPIFreeBuffer(value);
    return text;
}

// For ids the caller cannot do without: a failure goes to Check under the given call name. The
// bytes are copied, so they outlive the MAPI buffer.
std::vector<BYTE> BinaryOf(IMAPIProp *object, ULONG tag, const wchar_t *call)
{
    LPSPropValue value = nullptr;
    Check(HrGetOneProp(object, tag, &value), call);
    std::vector<BYTE> bytes(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
    MAPIFreeBuffer(value);
    return bytes;
}

// Borrows the vector's bytes. The vector must stay alive and unchanged as long as the SBinary is
// in use.
SBinary Bin(std::vector<BYTE> &bytes) { return SBinary{static_cast<ULONG>(bytes.size()), bytes.data()}; }

// Called on new messages after SaveChanges, because a message need not have an entry id before its
// first save.
std::wstring IdOf(IMAPIProp *object)
{
    std::vector<BYTE> id = BinaryOf(object, PR_ENTRYID, L"IMessage::GetProps(PR_ENTRYID)");
    return Hex(id.data(), static_cast<ULONG>(id.size()));
}

// The special folder whose entry id the root folder (or the Inbox) names, else the named folder.
ComPtr<IMAPIFolder> SpecialFolder(IMsgStore *store, ULONG tag, const wchar_t *name)
{
    ComPtr<IMAPIFolder> root = RootFolder(store);
    LPSPropValue value = nullptr;
    if (SUCCEEDED(HrGetOneProp(root.Get(), tag, &value)) && value->ulPropTag == tag) {
        ComPtr<IMAPIFolder> folder;
        // An id that no longer opens a folder is not an error here: folder stays empty and the
        // search by name below takes over. The value is freed after OpenFolder, which reads the id
        // from it.
        try {
            folder = OpenFolder(store, value->Value.bin);
        } catch (const ClientError &) {
        }
        MAPIFreeBuffer(value);
        if (folder) {
            return folder;
        }
    } else {
        MAPIFreeBuffer(value);
    }
    return FindFolder(store, name);
}

// The message's folder and its entry id as a one-entry list.
struct Placed {
    ComPtr<IMAPIFolder> folder;
    // Owns the bytes that the callers' ENTRYLIST points to, so the Placed must outlive the folder
    // call.
    std::vector<BYTE> id;
    // Read beforehand, so that the closing line can name the item after it has been moved or
    // deleted.
    std::wstring subject;
};

// CopyMessages and DeleteMessages are folder methods, so the parent folder is opened from the
// message's own PR_PARENT_ENTRYID. The message needs no write access and is let go on return,
// before the caller moves or deletes it.
Placed Place(IMsgStore *store, const std::wstring &hexId)
{
    ComPtr<IMessage> message = OpenItem(store, hexId, false);
    Placed placed;
    placed.id = BinaryOf(message.Get(), PR_ENTRYID, L"IMessage::GetProps(PR_ENTRYID)");
    std::vector<BYTE> parent = BinaryOf(message.Get(), PR_PARENT_ENTRYID, L"IMessage::GetProps(PR_PARENT_ENTRYID)");
    placed.subject = TextOf(message.Get(), PR_SUBJECT_W);
    placed.folder = OpenFolder(store, Bin(parent));
    return placed;
}

}  // namespace

// The read state has its own call, so there is no SetProps or SaveChanges as in the other edits.
// Flag 0 marks the message as read.
void MarkRead(IMsgStore *store, const std::wstring &id)
{
    ComPtr<IMessage> message = OpenItem(store, id, true);
    Check(message->SetReadFlag(0), L"IMessage::SetReadFlag");
    Print(L"marked read: " + TextOf(message.Get(), PR_SUBJECT_W));
}

void MoveItem(IMsgStore *store, const std::wstring &id, const std::wstring &folder)
{
    Placed placed = Place(store, id);
    // The target is looked up before anything is changed.
    ComPtr<IMAPIFolder> target = FindFolder(store, folder);
    SBinary entry = Bin(placed.id);
    ENTRYLIST list{1, &entry};
    // Without MESSAGE_MOVE this would leave the original in place and make a second copy.
    Check(placed.folder->CopyMessages(&list, nullptr, target.Get(), 0, nullptr, MESSAGE_MOVE),
          L"IMAPIFolder::CopyMessages");
    Print(L"moved to " + folder + L": " + placed.subject);
}

void DeleteItem(IMsgStore *store, const std::wstring &id)
{
    Placed placed = Place(store, id);
    SBinary entry = Bin(placed.id);
    ENTRYLIST list{1, &entry};
    // Deletes straight from the folder the item is in, with no move to a deleted items folder
    // first.
    Check(placed.folder->DeleteMessages(&list, 0, nullptr, 0), L"IMAPIFolder::DeleteMessages");
    Print(L"deleted: " + placed.subject);
}

// Leaves a saved, unsent message in the drafts folder; nothing is submitted. The subject is
// checked first, so a refused call creates no message.
void NewMailDraft(IMsgStore *store, const DraftArgs &draft)
{
    if (draft.subject.empty()) {
        throw ClientError(L"new-mail-draft needs --subject");
    }
    ComPtr<IMAPIFolder> drafts = SpecialFolder(store, kIpmDraftsEntryId, L"Drafts");
    ComPtr<IMessage> message;
    Check(drafts->CreateMessage(nullptr, 0, message.Put()), L"IMAPIFolder::CreateMessage");
    std::vector<SPropValue> values = {Text(PR_MESSAGE_CLASS_W, L"IPM.Note"), Text(PR_SUBJECT_W, draft.subject),
                                      Text(PR_BODY_W, draft.body)};
    SPropValue flags{};
    flags.ulPropTag = PR_MESSAGE_FLAGS;
    // MSGFLAG_UNSENT marks the message as a draft. It has to be set before the first SaveChanges,
    // after which MAPI no longer lets a client change it.
    flags.Value.l = MSGFLAG_UNSENT | MSGFLAG_READ;
    values.push_back(flags);
    Check(message->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr), L"IMessage::SetProps");
    if (!draft.to.empty()) {
        SizedADRLIST(1, recipients) = {};
        // The whole text of draft.to becomes one recipient, as both name and address; a list of
        // addresses is not split. The fourth value starts zeroed and is filled in below, since it
        // holds a number and not text.
        SPropValue props[4] = {Text(PR_DISPLAY_NAME_W, draft.to), Text(PR_EMAIL_ADDRESS_W, draft.to),
                               Text(PR_ADDRTYPE_W, L"SMTP")};
        props[3].ulPropTag = PR_RECIPIENT_TYPE;
        props[3].Value.l = MAPI_TO;
        recipients.cEntries = 1;
        recipients.aEntries[0].cValues = 4;
        recipients.aEntries[0].rgPropVals = props;
        Check(message->ModifyRecipients(MODRECIP_ADD, reinterpret_cast<LPADRLIST>(&recipients)),
              L"IMessage::ModifyRecipients");
    }
    // Writes properties and recipients together. KEEP_OPEN_READWRITE keeps the message usable,
    // which IdOf needs on the next line.
    Check(message->SaveChanges(KEEP_OPEN_READWRITE), L"IMessage::SaveChanges");
    Print(L"draft " + IdOf(message.Get()) + L": " + draft.subject);
}

// Builds the contact from a single name field. Email, company and phone are written only when
// given, so an empty one leaves its property absent.
void NewContact(IMsgStore *store, const ContactArgs &contact)
{
    if (contact.name.empty()) {
        throw ClientError(L"new-contact needs --name");
    }
    ComPtr<IMAPIFolder> contacts = SpecialFolder(store, kIpmContactEntryId, L"Contacts");
    ComPtr<IMessage> message;
    Check(contacts->CreateMessage(nullptr, 0, message.Put()), L"IMAPIFolder::CreateMessage");
    // Splits at the last space: "Given Middle Surname" gives "Given Middle" and "Surname", filed
    // as "Surname, Given Middle". A single word is all given name, with an empty surname, and is
    // filed without a comma.
    const size_t space = contact.name.rfind(L' ');
    const std::wstring given = space == std::wstring::npos ? contact.name : contact.name.substr(0, space);
    const std::wstring surname = space == std::wstring::npos ? std::wstring() : contact.name.substr(space + 1);
    const std::wstring fileAs = surname.empty() ? given : surname + L", " + given;
    // NamedTag runs with create set, so a store that has not yet used the name gets it now, and a
    // failure throws before anything is saved.
    std::vector<SPropValue> values = {Text(PR_MESSAGE_CLASS_W, L"IPM.Contact"), Text(PR_DISPLAY_NAME_W, contact.name),
                                      Text(PR_SUBJECT_W, contact.name), Text(PR_GIVEN_NAME_W, given),
                                      Text(PR_SURNAME_W, surname),
                                      Text(NamedTag(message.Get(), kPsetAddress, kLidFileUnder, PT_UNICODE, true), fileAs)};
    // Declared outside the block below because the value pushed there points into it until
    // SetProps. Inside the block it would already be destroyed by then.
    const std::wstring shown = contact.name + L" (" + contact.email + L")";
    if (!contact.email.empty()) {
        // Address, address type and display name are separate properties and are written as a set.
        values.push_back(Text(NamedTag(message.Get(), kPsetAddress, kLidEmail1Address, PT_UNICODE, true), contact.email));
        values.push_back(Text(NamedTag(message.Get(), kPsetAddress, kLidEmail1AddressType, PT_UNICODE, true), L"SMTP"));
        values.push_back(Text(NamedTag(message.Get(), kPsetAddress, kLidEmail1DisplayName, PT_UNICODE, true), shown));
    }
    if (!contact.company.empty()) {
        values.push_back(Text(PR_COMPANY_NAME_W, contact.company));
    }
    if (!contact.phone.empty()) {
        values.push_back(Text(PR_BUSINESS_TELEPHONE_NUMBER_W, contact.phone));
    }
    Check(message->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr), L"IMessage::SetProps");
    Check(message->SaveChanges(KEEP_OPEN_READWRITE), L"IMessage::SaveChanges");
    Print(L"contact " + IdOf(message.Get()) + L": " + contact.name);
}

// Changes just the fields that are given. An empty one means unchanged, so this call cannot clear
// a subject or location.
void EditAppointment(IMsgStore *store, const std::wstring &id, const AppointmentEdit &edit)
{
    if (edit.subject.empty() && edit.location.empty()) {
        throw ClientError(L"edit-appointment needs --subject or --location");
    }
    ComPtr<IMessage> message = OpenItem(store, id, true);
    const std::wstring kind = TextOf(message.Get(), PR_MESSAGE_CLASS_W);
    // Compares the first 15 characters, the length of "IPM.Appointment", so longer classes that
    // begin with it pass too. A shorter or missing class does not match and is refused before any
    // change.
    if (kind.compare(0, 15, L"IPM.Appointment") != 0) {
        throw ClientError(L"item " + id + L" is not an appointment");
    }
    std::vector<SPropValue> values;
    if (!edit.subject.empty()) {
        values.push_back(Text(PR_SUBJECT_W, edit.subject));
    }
    if (!edit.location.empty()) {
        values.push_back(Text(NamedTag(message.Get(), kPsetAppointment, kLidLocation, PT_UNICODE, true), edit.location));
    }
    Check(message->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr), L"IMessage::SetProps");
    Check(message->SaveChanges(KEEP_OPEN_READWRITE), L"IMessage::SaveChanges");
    // The subject is read back from the message, so the line is complete even when only the
    // location was changed.
    Print(L"appointment " + id + L": " + TextOf(message.Get(), PR_SUBJECT_W));
}

}  // namespace KvxClient
