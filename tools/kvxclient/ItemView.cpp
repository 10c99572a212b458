/*
 * Shows one store item in full and supplies the open and property helpers that the edit commands
 * also use. PrintItem opens a message by its hex entry id, prints its properties in tag order,
 * then its bodies, its recipient and attachment tables and its recurrence. Named properties go
 * through NamedTag, which asks the object which tag it uses for a property set and an id or name.
 * A missing optional value reads as empty or 0 and the print goes on, while the main MAPI calls go
 * through Check.
 */
#include "ItemView.h"

#include <mapiutil.h>

#include <algorithm>
#include <map>

#include "ClientError.h"
#include "Output.h"
#include "Recurrence.h"

namespace KvxClient {

using KvxPlatform::ComPtr;

// A const at namespace scope would be private to this source file. These three are visible to
// other files because ItemView.h, included above, declares them extern first.
const GUID kPsetAppointment = {0x00062002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kPsetAddress = {0x00062004, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kPsetCommon = {0x00062008, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// An id inside kPsetAppointment, not a property id, although it looks like one. The object may map
// it to any id from 0x8000 up, so it must pass through NamedTag before use.
constexpr LONG kLidAppointmentRecur = 0x8216;
constexpr ULONG kHtmlBody = PROP_TAG(PT_BINARY, 0x1013);
// Counts characters. It is both the point where reading the body stops and the limit given to
// OneLine.
constexpr size_t kBodyShown = 2000;

// Eight hex digits, the property id and then the type: id 0x1013 with PT_BINARY (0x0102) prints as
// 10130102.
std::wstring TagText(ULONG tag)
{
    wchar_t text[16];
    swprintf(text, 16, L"%08lX", static_cast<unsigned long>(tag));
    return text;
}

// "{00062002-0000-0000-C000-000000000046}/0x8216" or ".../name" for each named tag of the values.
std::map<ULONG, std::wstring> NamesOf(IMAPIProp *object, ULONG count, const SPropValue *values)
{
    std::map<ULONG, std::wstring> names;
    std::vector<ULONG> tags;
    for (ULONG i = 0; i < count; ++i) {
        // Ids from 0x8000 up are given out by name, so only these have a name to ask for.
        if (PROP_ID(values[i].ulPropTag) >= 0x8000) {
            tags.push_back(values[i].ulPropTag);
        }
    }
    if (tags.empty()) {
        return names;
    }
    // Same layout as an SPropTagArray: the count, then the tags, all ULONG. Two tags take three
    // elements, which also avoids a separate MAPI allocation.
    std::vector<ULONG> array(tags.size() + 1);
    array[0] = static_cast<ULONG>(tags.size());
    std::copy(tags.begin(), tags.end(), array.begin() + 1);
    LPSPropTagArray asked = reinterpret_cast<LPSPropTagArray>(array.data());
    ULONG found = 0;
    LPMAPINAMEID *ids = nullptr;
    // Names are an extra in the listing, so a failure here leaves the properties unnamed and does
    // not stop the print.
    if (FAILED(object->GetNamesFromIDs(&asked, nullptr, 0, &found, &ids)) || !ids) {
        return names;
    }
    // The names come back in the order of the tags asked for, so entry i belongs to tags[i]. An id
    // without a name can have a null entry even when the call succeeds.
    for (ULONG i = 0; i < found && i < tags.size(); ++i) {
        if (!ids[i] || !ids[i]->lpguid) {
            continue;
        }
        wchar_t guid[64] = {};
        StringFromGUID2(*ids[i]->lpguid, guid, 64);
        wchar_t id[16];
        swprintf(id, 16, L"0x%04lX", static_cast<unsigned long>(ids[i]->Kind.lID));
        names[tags[i]] = std::wstring(guid) + L"/" +
                         (ids[i]->ulKind == MNID_STRING && ids[i]->Kind.lpwstrName ? ids[i]->Kind.lpwstrName : id);
    }
    MAPIFreeBuffer(ids);
    return names;
}

// Reads a Unicode text property through a stream, so that long text is not cut or refused as it
// can be by GetProps. The limit is tested before each read, not inside it: with limit 2000 and
// full reads of 1024 characters, the result has 2048. Text that cannot be opened gives an empty
// string.
std::wstring ReadText(IMAPIProp *object, ULONG tag, size_t limit)
{
    ComPtr<IUnknown> opened;
    if (FAILED(object->OpenProperty(tag, &IID_IStream, 0, 0, opened.Put()))) {
        return std::wstring();
    }
    // The cast holds because OpenProperty was asked for IID_IStream.
    IStream *stream = static_cast<IStream *>(opened.Get());
    std::wstring text;
    wchar_t buffer[1024];
    ULONG read = 0;
    while (text.size() < limit && SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) {
        text.append(buffer, read / sizeof(wchar_t));
    }
    return text;
}

// Reads the whole table at once, limited to the given columns, and prints a count followed by one
// line per row.
void PrintTable(IMAPITable *table, const std::vector<ULONG> &tags, const wchar_t *title)
{
    std::vector<ULONG> array(tags.size() + 1);
    array[0] = static_cast<ULONG>(tags.size());
    std::copy(tags.begin(), tags.end(), array.begin() + 1);
    LPSRowSet rows = nullptr;
    Check(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(array.data()), nullptr, nullptr, 0, &rows),
          L"HrQueryAllRows");
    Print(std::wstring(title) + L": " + std::to_wstring(rows->cRows));
    for (ULONG i = 0; i < rows->cRows; ++i) {
        std::wstring line = L"   ";
        for (ULONG c = 0; c < rows->aRow[i].cValues; ++c) {
            const SPropValue &v = rows->aRow[i].lpProps[c];
            // A column the row lacks comes back with type PT_ERROR. It is left out with no
            // placeholder, so later values move left on that line.
            if (PROP_TYPE(v.ulPropTag) != PT_ERROR) {
                line += L" " + ValueText(v);
            }
        }
        Print(line);
    }
    FreeProws(rows);
}

// Prints nothing for an item without a recurrence. The name is looked up without create, so
// showing an item does not add the name to the store.
void PrintOccurrences(IMessage *message)
{
    const ULONG tag = NamedTag(message, kPsetAppointment, kLidAppointmentRecur, PT_BINARY);
    const std::vector<BYTE> blob = tag ? ReadBinary(message, tag) : std::vector<BYTE>();
    if (blob.empty()) {
        return;
    }
    RecurrenceSeries series;
    // An unreadable recurrence is reported as a line of output, not as a failed command.
    if (!series.Parse(blob)) {
        Print(L"recurrence: " + series.Error());
        return;
    }
    Print(L"recurrence: " + series.Describe());
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::vector<ULONG> next = series.Next(RecurrenceSeries::MinutesOf(now), 3);
    Print(L"next occurrences: " + std::to_wstring(next.size()));
    for (ULONG start : next) {
        Print(L"    " + RecurrenceSeries::MinuteText(start));
    }
}

// Common end of both NamedTag forms. With create set it returns a usable tag or throws, so those
// callers need no test for 0; without it, 0 means there is no such name.
ULONG TagOfName(IMAPIProp *object, MAPINAMEID &name, ULONG type, bool create)
{
    LPMAPINAMEID names[] = {&name};
    LPSPropTagArray tags = nullptr;
    const HRESULT hr = object->GetIDsFromNames(1, names, create ? MAPI_CREATE : 0, &tags);
    ULONG tag = 0;
    // An unknown name can still give a success code, with PT_ERROR in the returned tag, so both
    // are tested. The returned tag does not carry the wanted type, which is put in here: id 0x8005
    // with PT_UNICODE (0x001F) becomes 0x8005001F.
    if (SUCCEEDED(hr) && tags && tags->cValues == 1 && PROP_TYPE(tags->aulPropTag[0]) != PT_ERROR) {
        tag = PROP_TAG(type, PROP_ID(tags->aulPropTag[0]));
    }
    MAPIFreeBuffer(tags);
    if (create && !tag) {
        throw ClientError(L"IMAPIProp::GetIDsFromNames", FAILED(hr) ? hr : MAPI_E_NOT_FOUND);
    }
    return tag;
}

}  // namespace

ULONG NamedTag(IMAPIProp *object, const GUID &set, LONG id, ULONG type, bool create)
{
    MAPINAMEID name{};
    // MAPINAMEID has no const pointers, but the lookup takes the name as input, so the casts here
    // and in the string form are not for writing.
    name.lpguid = const_cast<GUID *>(&set);
    name.ulKind = MNID_ID;
    name.Kind.lID = id;
    return TagOfName(object, name, type, create);
}

ULONG NamedTag(IMAPIProp *object, const GUID &set, const wchar_t *text, ULONG type)
{
    MAPINAMEID name{};
    name.lpguid = const_cast<GUID *>(&set);
    name.ulKind = MNID_STRING;
    name.Kind.lpwstrName = const_cast<LPWSTR>(text);
    return TagOfName(object, name, type, false);
}

// Tries the value whole first and falls back to a stream, since GetProps may refuse a large value
// with an error. An absent property fails both ways and gives an empty vector.
std::vector<BYTE> ReadBinary(IMAPIProp *object, ULONG tag)
{
    LPSPropValue value = nullptr;
    std::vector<BYTE> bytes;
    if (SUCCEEDED(HrGetOneProp(object, tag, &value)) && value->ulPropTag == tag) {
        bytes.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
        MAPIFreeBuffer(value);
        return bytes;
    }
    MAPIFreeBuffer(value);
    ComPtr<IUnknown> opened;
    if (FAILED(object->OpenProperty(tag, &IID_IStream, 0, 0, opened.Put()))) {
        return bytes;
    }
    IStream *stream = static_cast<IStream *>(opened.Get());
    BYTE buffer[4096];
    ULONG read = 0;
    // Stops the loop once 16 MB (16777216 bytes) are held, so a longer value comes back cut,
    // without an error.
    while (bytes.size() < (16u << 20) && SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) {
        bytes.insert(bytes.end(), buffer, buffer + read);
    }
    return bytes;
}

// Opens for writing only when modify is set. Otherwise it asks for the best access to be had, so
// an item that can only be read still opens.
ComPtr<IMessage> OpenItem(IMsgStore *store, const std::wstring &hexId, bool modify)
{
    std::vector<BYTE> id = FromHex(hexId);
    if (id.empty()) {
        throw ClientError(L"\"" + hexId + L"\" is not an item id (the hex id that items prints)");
    }
    ULONG type = 0;
    ComPtr<IUnknown> opened;
    Check(store->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(id.data()), &IID_IMessage,
                           modify ? MAPI_MODIFY : MAPI_BEST_ACCESS, &type, opened.Put()),
          L"IMsgStore::OpenEntry");
    // Tested before the cast below, which is valid only for a message.
    if (type != MAPI_MESSAGE) {
        throw ClientError(L"IMsgStore::OpenEntry", MAPI_E_INVALID_ENTRYID, L"not an item");
    }
    return ComPtr<IMessage>(static_cast<IMessage *>(opened.Detach()));
}

void PrintItem(IMsgStore *store, const std::wstring &hexId)
{
    ComPtr<IMessage> message = OpenItem(store, hexId, false);
    ULONG count = 0;
    LPSPropValue values = nullptr;
    Check(message->GetProps(nullptr, MAPI_UNICODE, &count, &values), L"IMessage::GetProps");
    // Keyed by the tags exactly as GetProps returned them, including those whose type is PT_ERROR,
    // so the lookup in the print loop matches.
    const std::map<ULONG, std::wstring> names = NamesOf(message.Get(), count, values);
    std::vector<const SPropValue *> sorted;
    for (ULONG i = 0; i < count; ++i) {
        sorted.push_back(&values[i]);
    }
    // The id is the high half of the tag, so this orders by id and puts the named properties last.
    // The pointers lead into values, which must stay allocated until the loop has printed them.
    std::sort(sorted.begin(), sorted.end(),
              [](const SPropValue *a, const SPropValue *b) { return a->ulPropTag < b->ulPropTag; });
    Print(L"properties: " + std::to_wstring(count));
    for (const SPropValue *v : sorted) {
        auto name = names.find(v->ulPropTag);
        Print(L"  " + TagText(v->ulPropTag) + (name == names.end() ? L"" : L" " + name->second) + L" = " +
              ValueText(*v));
    }
    MAPIFreeBuffer(values);
    const std::wstring body = ReadText(message.Get(), PR_BODY_W, kBodyShown);
    // The plus sign means that reading reached the limit, so the number is what was read and not
    // the length of the body.
    Print(L"body: " + std::to_wstring(body.size()) + (body.size() >= kBodyShown ? L"+" : L"") + L" characters");
    if (!body.empty()) {
        Print(L"  " + OneLine(body, kBodyShown));
    }
    const std::vector<BYTE> html = ReadBinary(message.Get(), kHtmlBody);
    const std::vector<BYTE> rtf = ReadBinary(message.Get(), PR_RTF_COMPRESSED);
    Print(L"html body: " + std::to_wstring(html.size()) + L" bytes, rtf body: " + std::to_wstring(rtf.size()) +
          L" bytes compressed");
    if (!html.empty()) {
        // Cut to 400 bytes before the conversion, so a large HTML body is not converted whole for
        // a short preview.
        std::string start(html.begin(), html.begin() + std::min<size_t>(html.size(), 400));
        Print(L"  " + OneLine(Wide(start), 400));
    }
    ComPtr<IMAPITable> recipients;
    Check(message->GetRecipientTable(MAPI_UNICODE, recipients.Put()), L"IMessage::GetRecipientTable");
    PrintTable(recipients.Get(), {PR_RECIPIENT_TYPE, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_ADDRTYPE_W},
               L"recipients");
    ComPtr<IMAPITable> attachments;
    Check(message->GetAttachmentTable(MAPI_UNICODE, attachments.Put()), L"IMessage::GetAttachmentTable");
    PrintTable(attachments.Get(), {PR_ATTACH_NUM, PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_MIME_TAG_W, PR_ATTACH_SIZE},
               L"attachments");
    PrintOccurrences(message.Get());
}

}  // namespace KvxClient
