// The MIME of a meeting request or response before its upload: a bare calendar gets plain-text
// and HTML alternatives, attendees Outlook wrote as "invalid:nomail" get the addresses of the
// meeting's recipients (or are dropped), and delegated meetings name the delegate.
#include <mapiutil.h>

#include <memory>
#include <string>
#include <vector>

#include "Convert/ConverterSessionFunctions.h"
#include "Convert/MimeStreamEdits.h"
#include "Convert/MimeText.h"
#include "Convert/VPropertyList.h"
#include "Environment/OutlookEnvironment.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/CharsetUtil.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "mimepp/mimepp.h"

namespace Korvex::Mail {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::LogBits::AreaMAPI;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

const wchar_t kSource[] = L"Convert/MtgRequestFix";
const wchar_t kFunction[] = L"MtgRequestFix";

// PROP_TAG puts the id in the high word and the type in the low one, so this is 0x10130102. The
// type is part of the value, and CharsetOfMessage relies on that when it compares whole tags.
constexpr ULONG kPrHtml = PROP_TAG(PT_BINARY, 0x1013);
constexpr ULONG kPrInternetCpid = PROP_TAG(PT_LONG, 0x3FDE);
constexpr ULONG kPrMessageCodepage = PROP_TAG(PT_LONG, 0x3FFD);
constexpr ULONG kFirstTextBuffer = 10240;
constexpr ULONG kReadChunk = 1024;

// An empty HTML 3.2 document.
const char kDefaultHtml[] = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\">\r\n"
                            "<HTML><HEAD>\r\n"
                            "<META http-equiv=Content-Type content=\"text/html; charset=utf-8\">\r\n"
                            "</HEAD>\r\n"
                            "<BODY></BODY></HTML>\r\n";
static_assert(sizeof(kDefaultHtml) - 1 == 163, "the default HTML body is 163 bytes");

// The client's MAPI library's text of a compressed RTF stream, in the code page asked.
using TextFromCompressedRtfFn = HRESULT(STDAPICALLTYPE *)(IStream *compressedRtf, IStream **text, ULONG codePage,
                                                          ULONG reserved1, ULONG reserved2, ULONG reserved3);
using GetMeetingRecipientsFn = HRESULT(WINAPI *)(IMessage *message, LPADRLIST *recipients);

// Owns the recipient list that Call_GetMeetingRecipients hands out, so RepairCalendar can return
// from any point in its loop without freeing it by hand. The list stays null until the first
// attendee needs it.
struct AdrListHolder {
    ADRLIST *list = nullptr;
    ~AdrListHolder() { Mapi::Memory::FreeAdrList(list); }
};

std::wstring MessageClass(IMessage *message)
{
    SPropValue *value = nullptr;
    if (FAILED(HrGetOneProp(message, PR_MESSAGE_CLASS_W, &value)) || !value) {
        return std::wstring();
    }
    // The returned string is built from the property before this holder goes out of scope, so the
    // copy outlives the MAPI buffer.
    ScopedBuffer<SPropValue> held(value);
    return value->Value.lpszW ? value->Value.lpszW : L"";
}

bool StartsWithNoCase(const std::wstring &text, const wchar_t *prefix)
{
    const size_t length = wcslen(prefix);
    return text.size() >= length && _wcsnicmp(text.c_str(), prefix, length) == 0;
}

// Reads until the stream gives no more bytes. A failed read ends the loop in the same way, and the
// bytes read so far are returned. firstSize must not be zero, because the buffer grows by doubling
// and zero would stay zero.
std::string ReadStreamWhole(IStream *stream, ULONG firstSize)
{
    std::string text(firstSize, '\0');
    ULONG used = 0;
    for (;;) {
        // Keeps room for one full chunk before each read, as Read writes straight into the string.
        // With a first size of 10240, ten full reads of 1024 fill it exactly; the next pass finds
        // 0 bytes left and doubles it to 20480.
        if (text.size() - used < kReadChunk) {
            text.resize(text.size() * 2);
        }
        ULONG read = 0;
        if (FAILED(stream->Read(text.data() + used, kReadChunk, &read)) || read == 0) {
            break;
        }
        used += read;
    }
    text.resize(used);
    return text;
}

// The RTF body as UTF-8 text through the client's MAPI library; empty when it cannot be had.
std::string RtfBodyAsUtf8Text(IMessage *message)
{
    const wchar_t *function = L"RtfBodyAsUtf8Text";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    unsigned char major = 0, minor = 0;
    Util::GetOutlookVersion(major, minor);
    // The library depends on the Outlook version: major 15 and later load OLMAPI32, 14 and earlier
    // load MSMAPI32.
    HMODULE library = LoadLibraryW(major > 14 ? L"OLMAPI32" : L"MSMAPI32");
    if (!library) {
        KVX_RPC_ERROR(function)(L"failed to load OLMAPI32/MSMAPI32 %d", static_cast<int>(GetLastError()));
        return std::string();
    }
    // Declared before the two streams on purpose. Locals are destroyed in reverse order, so the
    // streams are released while the library that implements the text stream is still held.
    std::unique_ptr<std::remove_pointer_t<HMODULE>, BOOL(WINAPI *)(HMODULE)> held(library, FreeLibrary);
    // The export carries its 32-bit stdcall decoration: six parameters of 4 bytes each give @24.
    // The function type above must keep the same six parameters, or the stack would be unbalanced
    // after the call.
    auto convert = reinterpret_cast<TextFromCompressedRtfFn>(
        reinterpret_cast<void *>(GetProcAddress(library, "HrTextFromCompressedRTFStreamEx@24")));
    if (!convert) {
        KVX_RPC_ERROR(function)(L"failed to find addr of HrTextFromCompressedRTFStreamEx %d",
                                static_cast<int>(GetLastError()));
        return std::string();
    }
    ScopedInterface<IStream> rtf;
    HRESULT hr = message->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, STGM_READ, 0,
                                       reinterpret_cast<IUnknown **>(rtf.Out()));
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"failed to open PR_RTF_COMPRESSED %x", static_cast<unsigned>(hr));
        return std::string();
    }
    ScopedInterface<IStream> text;
    hr = convert(rtf.Get(), text.Out(), CP_UTF8, 0, 0, 0);
    if (FAILED(hr) || !text) {
        KVX_RPC_ERROR(function)(L"failed to convert rtf to utf-8 text %x", static_cast<unsigned>(hr));
        return std::string();
    }
    return ReadStreamWhole(text.Get(), kFirstTextBuffer);
}

// PR_HTML through a stream; empty when it cannot be read.
std::string HtmlBody(IMessage *message)
{
    ScopedInterface<IStream> stream;
    if (FAILED(message->OpenProperty(kPrHtml, &IID_IStream, STGM_READ, 0, reinterpret_cast<IUnknown **>(stream.Out())))) {
        return std::string();
    }
    return ReadStreamWhole(stream.Get(), kFirstTextBuffer);
}

// Picks the charset name for the HTML part: the internet code page if the message has one, else
// the message code page, else the system's ANSI code page. When no name is found for the chosen
// page, the answer is utf-8.
std::string CharsetOfMessage(IMessage *message)
{
    SizedSPropTagArray(2, tags) = {2, {kPrInternetCpid, kPrMessageCodepage}};
    ULONG count = 0;
    SPropValue *props = nullptr;
    message->GetProps(reinterpret_cast<SPropTagArray *>(&tags), 0, &count, &props);
    ScopedBuffer<SPropValue> held(props);
    UINT codePage = GetACP();
    // The result of GetProps is not checked, since it also reports partial success; the tags tell
    // what was found. A missing property comes back with type PT_ERROR, for example 0x3FDE000A
    // instead of 0x3FDE0003, so the comparison fails and the next source is tried.
    if (props && props[0].ulPropTag == kPrInternetCpid) {
        codePage = static_cast<UINT>(props[0].Value.l);
    } else if (props && props[1].ulPropTag == kPrMessageCodepage) {
        codePage = static_cast<UINT>(props[1].Value.l);
    }
    char *name = nullptr;
    Util::CharsetUtil::CharsetStringFromCodePageId(codePage, name);
    ScopedBuffer<char> nameHeld(name);
    return name ? name : "utf-8";
}

std::unique_ptr<mimepp::BodyPart> TextPart(const char *type, const std::string &charset, const std::string &text)
{
    auto part = std::make_unique<mimepp::BodyPart>();
    mimepp::MediaType &contentType = part->headers().contentType();
    contentType.setType("text");
    contentType.setSubtype(type);
    contentType.addParameter(std::make_unique<mimepp::Parameter>("charset", charset.c_str()));
    // One encoding is chosen from the bytes and then used twice, for the Content-Transfer-Encoding
    // header and for the body itself. The two must agree, or a reader would decode the part
    // wrongly.
    const Util::MIME_ENCODING encoding =
        Util::CharsetUtil::FindBestEncoding(text.data(), static_cast<int>(text.size()), false, false);
    part->headers().contentTransferEncoding().fromEnum(
        static_cast<mimepp::TransferEncodingType::EncodingEnum>(Util::CharsetUtil::TEFromME(encoding)));
    mimepp::String encoded;
    Util::CharsetUtil::EncodeBody(encoding, mimepp::String(text.data(), text.size()), encoded);
    part->body().setString(encoded);
    return part;
}

// Checks the type before touching the union, because lpszW is meaningless for a property of
// another type, such as an error entry. Wrong type and null pointer both give an empty string,
// which callers treat as "no value".
std::wstring Value(const SPropValue &value, ULONG type)
{
    return PROP_TYPE(value.ulPropTag) == type && value.Value.lpszW ? value.Value.lpszW : L"";
}

}  // namespace

// The store provider's recipients of the calendar item that belongs to a meeting message.
HRESULT Call_GetMeetingRecipients(IMessage *message, LPADRLIST *recipients)
{
    const wchar_t *function = L"Call_GetMeetingRecipients";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!message || !recipients) {
        return E_INVALIDARG;
    }
    // GetModuleHandleW only finds a DLL that is already loaded in this process and takes no
    // reference, so there is nothing to free here. The call fails where the store provider is not
    // loaded.
    HMODULE store = GetModuleHandleW(L"KVXSTORE32.dll");
    if (!store) {
        KVX_RPC_ERROR(function)(L"Failed to get module handle to KVXSTORE32.dll");
        return E_FAIL;
    }
    auto call = reinterpret_cast<GetMeetingRecipientsFn>(reinterpret_cast<void *>(GetProcAddress(store, "GetMeetingRecipients")));
    if (!call) {
        KVX_RPC_ERROR(function)(L"Failed to get exported function GetMeetingRecipients from KVXSTORE32.dll");
        return E_FAIL;
    }
    return call(message, recipients);
}

namespace {

// The calendar text repaired; false when nothing changed or a step failed (parseFailed: the text
// is no calendar).
bool RepairCalendar(IMessage *message, const std::string &body, bool request, bool response, bool delegated,
                    const wchar_t *senderAddress, const wchar_t *representedAddress, std::string &repaired,
                    HRESULT &hr, bool &parseFailed)
{
    parseFailed = false;
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Calendar body is %hs", body.c_str());
    IcalVcard::VPropertyList lines;
    hr = lines.Parse(std::string_view(body));
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kFunction)(L"failed to parse calendar body: %x", static_cast<unsigned>(hr));
        parseFailed = true;
        return false;
    }
    std::vector<IcalVcard::VProperty> &properties = lines.Properties();
    AdrListHolder recipients;
    bool fetched = false;
    bool changed = false;
    // The index advances at the bottom of the loop only. Removing a property skips that step,
    // because the next property has then moved into the same position.
    for (size_t i = 0; i < properties.size();) {
        IcalVcard::VProperty &property = properties[i];
        std::string value;
        property.Value().GetText(value);
        if (_stricmp(property.Name().c_str(), "ATTENDEE") == 0 && request && value == "invalid:nomail") {
            // The recipients are fetched at the first attendee that needs them and reused for the
            // others, so a calendar without such attendees never asks the store.
            if (!fetched) {
                fetched = true;
                hr = Call_GetMeetingRecipients(message, &recipients.list);
                if (FAILED(hr) || !recipients.list) {
                    KVX_RPC_ERROR(kFunction)(L"GetMeetingRecipients() failed: %x", static_cast<unsigned>(hr));
                    // Gives up the whole repair, including edits already made to the parsed lines.
                    // repaired is still untouched and parseFailed is false, so the caller goes on
                    // with the calendar text as it was.
                    return false;
                }
            }
            bool hasRsvp = false;
            bool fixed = false;
            for (const IcalVcard::VParameter &parameter : property.Parameters()) {
                hasRsvp = hasRsvp || _stricmp(parameter.Name().c_str(), "RSVP") == 0;
            }
            // Matches the attendee's CN with a recipient's display name, exactly and with case. Of
            // several recipients with the same name the first one wins, and fixed then stops both
            // loops.
            for (const IcalVcard::VParameter &parameter : property.Parameters()) {
                if (fixed || _stricmp(parameter.Name().c_str(), "CN") != 0) {
                    continue;
                }
                const std::wstring name = ToWide(parameter.Value());
                for (ULONG r = 0; r < recipients.list->cEntries && !fixed; ++r) {
                    const ADRENTRY &entry = recipients.list->aEntries[r];
                    // Relies on the order of values in each entry: the name first, the address
                    // second. Entries with fewer values, or where either one is not a non-empty
                    // Unicode string, are passed over.
                    if (entry.cValues < 2 || Value(entry.rgPropVals[0], PT_UNICODE).empty() ||
                        Value(entry.rgPropVals[1], PT_UNICODE).empty() || Value(entry.rgPropVals[0], PT_UNICODE) != name) {
                        continue;
                    }
                    const std::string address = "mailto:" + FromWide(Value(entry.rgPropVals[1], PT_UNICODE));
                    property.Value().SetText(true, address);
                    KVX_RPC_COMMENT(AreaMAPI, General)(L"':invalid:nomail' replaced with '%hs' for '%s'",
                                                       address.c_str(), name.c_str());
                    fixed = true;
                }
            }
            if (!fixed) {
                std::string line;
                property.ToString(false, line);
                KVX_RPC_COMMENT(AreaMAPI, General)(L"Failed to fix attendee, removing '%hs'.", line.c_str());
                properties.erase(properties.begin() + static_cast<std::ptrdiff_t>(i));
                changed = true;
                continue;
            }
            // Added only after the loops over the parameters have ended, since adding to a list
            // while walking it could invalidate the iteration.
            if (!hasRsvp) {
                property.AddParameter("RSVP", "TRUE");
            }
            changed = true;
        } else if (_stricmp(property.Name().c_str(), "ATTENDEE") == 0 && response && delegated) {
            property.Value().SetText(true, "mailto:" + FromWide(representedAddress, CP_THREAD_ACP));
            changed = true;
        } else if (_stricmp(property.Name().c_str(), "ORGANIZER") == 0 && request && delegated) {
            bool sentBy = false;
            for (const IcalVcard::VParameter &parameter : property.Parameters()) {
                sentBy = sentBy || _stricmp(parameter.Name().c_str(), "SENT-BY") == 0;
            }
            // An organizer line that already has a SENT-BY keeps it, and on its own does not count
            // as a change.
            if (!sentBy) {
                property.AddParameter("SENT-BY", "mailto:" + FromWide(senderAddress, CP_THREAD_ACP), true);
                changed = true;
            }
        }
        ++i;
    }
    // The text is written out again only when something was edited; otherwise the caller keeps the
    // original bytes, not a reformatted copy.
    if (!changed) {
        return false;
    }
    lines.ToText(false, "", "", repaired);
    return true;
}

}  // namespace

// size is the length of the MIME on entry and is updated once the stream has been rewritten. S_OK
// does not mean that anything changed: other message classes, MIME above the size limit and
// multipart messages return early with stream and size as they were.
HRESULT MtgRequestFix(IMessage *message, IStream *stream, ULONG &size, const wchar_t *senderAddress,
                      const wchar_t *sentRepresentingAddress)
{
    CLogBlock block(AreaMAPI, FnInternal, kFunction, L"");
    if (!message || !stream) {
        return E_INVALIDARG;
    }
    const std::wstring messageClass = MessageClass(message);
    if (!StartsWithNoCase(messageClass, L"ipm.schedule.meeting")) {
        return S_OK;
    }
    if (size > Mapi::GetMaxMimeBufferSize()) {
        KVX_RPC_WARNING(kFunction)(L"Message is too large to process -- returning");
        return S_OK;
    }
    const std::string plain = RtfBodyAsUtf8Text(message);
    std::string html = HtmlBody(message);
    if (html.empty()) {
        html = kDefaultHtml;
    }
    std::string text;
    HRESULT hr = MimeStreamEdits::ReadAll(stream, size, text);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kFunction)(L"failed to read from istream: %x", static_cast<unsigned>(hr));
        return hr;
    }
    mimepp::Message old;
    old.setString(mimepp::String(text.data(), text.size()));
    old.parse();
    const mimepp::MediaType &oldType = old.headers().contentType();
    // Tests the main type only, so multipart/mixed is left alone just like multipart/alternative.
    // It also keeps a second run from wrapping the result of the first.
    if (oldType.typeAsEnum() == mimepp::MediaType::kMultipart) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Already multipart/alternative - no change.");
        return hr;
    }
    // Everything under the meeting prefix that is not a response is handled as a request below, so
    // IPM.Schedule.Meeting.Canceled takes the request path too.
    const bool response = StartsWithNoCase(messageClass, L"ipm.schedule.meeting.Resp");
    // True only when both addresses are given and differ by more than case. RepairCalendar uses
    // the two pointers without a null check of its own and depends on this.
    const bool delegated = senderAddress && sentRepresentingAddress && _wcsicmp(senderAddress, sentRepresentingAddress) != 0;

    mimepp::Message built;
    auto calendar = std::make_unique<mimepp::BodyPart>();
    for (size_t i = 0; i < old.headers().numFields(); ++i) {
        const mimepp::Field &field = old.headers().fieldAt(i);
        // Splits the old headers. Content-Type, Content-Transfer-Encoding and the like describe
        // the calendar and move with it to its own part; fields such as From and Subject stay on
        // the new outer message.
        if (mimepp::Strncasecmp(field.fieldName(), "content-", 8) == 0) {
            calendar->headers().addField(field.clone());
        } else {
            built.headers().addField(field.clone());
        }
    }
    mimepp::MediaType &type = built.headers().contentType();
    type.setType("multipart");
    type.setSubtype("alternative");
    type.createBoundary();
    // The order of the parts matters: in multipart/alternative the last one is the preferred form,
    // so the calendar has to follow plain text and HTML. An empty plain text still gets its part.
    built.body().addBodyPart(TextPart("plain", "utf-8", plain));
    built.body().addBodyPart(TextPart("html", CharsetOfMessage(message), html));

    std::string calendarBody(old.body().getString().data(), old.body().getString().length());
    // A response sent in one's own name needs no repair, but is still wrapped with the two
    // alternatives.
    if (mimepp::Strcasecmp(oldType.type(), "text") == 0 && mimepp::Strcasecmp(oldType.subtype(), "calendar") == 0 &&
        (!response || delegated)) {
        std::string repaired;
        HRESULT repair = S_OK;
        bool parseFailed = false;
        if (RepairCalendar(message, calendarBody, !response, response, delegated, senderAddress,
                           sentRepresentingAddress, repaired, repair, parseFailed)) {
            calendarBody = repaired;
        } else if (parseFailed) {
            // Returns before anything is written, so the stream keeps its original MIME when the
            // calendar does not parse.
            return repair;
        }
    }
    calendar->body().setString(mimepp::String(calendarBody.data(), calendarBody.size()));
    built.body().addBodyPart(std::move(calendar));
    // Builds the message text from the parts; getString below has to come after it to see them.
    built.assemble();

    const mimepp::String &assembled = built.getString();
    hr = MimeStreamEdits::Rewrite(stream, std::string(assembled.data(), assembled.length()));
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kFunction)(L"ERROR: MtgRequestFix - failed to write into istream: %x", static_cast<unsigned>(hr));
        return hr;
    }
    // Set only after the rewrite succeeded, so a failed call leaves the caller's size as it was.
    size = static_cast<ULONG>(assembled.length());
    KVX_RPC_COMMENT(AreaMAPI, General)(L"MIME updated. Returning %x", static_cast<unsigned>(hr));
    return hr;
}

}  // namespace Korvex::Mail
