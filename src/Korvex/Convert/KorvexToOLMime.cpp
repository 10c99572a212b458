// The MIME step of the calendar conversions into Outlook: the invitation's MIME text loses its
// calendar part and gains an HTML part where it has only plain text, the server's meeting summary
// is cut from the bodies, and the converter session writes the rest of the message.
#include "Convert/KorvexToOL.h"

#include <mapiutil.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "Base/StringUtil.h"
#include "Convert/ConverterSessionFunctions.h"
#include "Holders/ScopedConvertedString.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/Appointment.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Comp.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Inv.h"
#include "Mapi/Memory.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "mimepp/Body.h"
#include "mimepp/BodyPart.h"
#include "mimepp/Headers.h"
#include "mimepp/MediaType.h"
#include "mimepp/Message.h"
#include "mimepp/String.h"

#ifndef PR_HTML
// Used only when the MAPI headers have not defined the tag already. The type is binary because the
// HTML is stored as bytes, so ConvertMimeIntoMessage fills Value.bin for it and not a string
// pointer.
#define PR_HTML PROP_TAG(PT_BINARY, 0x1013)
#endif
#ifndef PR_INTERNET_CPID
#define PR_INTERNET_CPID PROP_TAG(PT_LONG, 0x3FDE)
#endif

namespace Korvex::Mail {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::LogBits::AreaMAPI;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

const wchar_t kSource[] = L"CalendarConverter";
// Compared as a whole string, so only a description of exactly this text counts as empty; one more
// space or another letter case makes it real content that gets stored.
const wchar_t kEmptyHtml[] = L"<html><body></body></html>";

// MIME type names are case-insensitive, so "Text/HTML" has to compare equal to "text/html". Only A
// to Z are folded, which keeps the result independent of the process locale.
std::string Lower(const mimepp::String &text)
{
    std::string lower(text.c_str(), text.length());
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// The separator line's end and how far past it the kept text starts, in the order the server's
// clients write them.
struct SummaryEnd {
    const char *text;
    size_t skip;
    const wchar_t *log;
};
// The first entry found anywhere after the separator wins, even if a later entry would match
// nearer to it. The double CRLF must therefore stand before the single one, or the kept text would
// begin with an empty line. For "*~*~*~*\r\n\r\nHello" the first entry matches at 7 and the kept
// text starts at 11, at "Hello". The HTML entry skips 3 of its 4 characters so that the "<" of the
// following tag survives: in "*~*~*~*<br>" it matches at 4 and keeps from 7.
const SummaryEnd kSummaryEnds[] = {
    {"\r\n\r\n", 4, L"KorvexToOL::StripMeetingSummary -- KWC format"},
    {"*~*<", 3, L"KorvexToOL::StripMeetingSummary -- KWC HTML format"},
    {"\n\n", 2, L"KorvexToOL::StripMeetingSummary -- KWC other format"},
    {"* ", 2, L"KorvexToOL::StripMeetingSummary -- WM6 format"},
    {"\r\n", 2, L"KorvexToOL::StripMeetingSummary -- One CRLF format"},
};

// Where the kept text starts, from the separator's position; npos when no end is found.
template <class Find>
size_t SummaryStart(size_t separator, Find find)
{
    for (const SummaryEnd &end : kSummaryEnds) {
        const size_t at = find(end.text, separator);
        if (at != static_cast<size_t>(-1)) {
            KVX_RPC_COMMENT(AreaMAPI, General)(end.log);
            return at + end.skip;
        }
    }
    KVX_RPC_WARNING(L"Korvex::Mail::KorvexToOL::StripMeetingSummary")(
        L"KorvexToOL::StripMeetingSummary -- unknown summary format: summary not stripped");
    return static_cast<size_t>(-1);
}

}  // namespace

// Returns a pointer into the caller's own text, so nothing is to be freed and the result lives
// only as long as body does. Null covers three cases: a null body, no separator, and a separator
// without a known end. Callers that need text in any case must fall back to the original.
const wchar_t *KorvexToOL::StripMeetingSummary(const wchar_t *body)
{
    const wchar_t *separator = body ? wcsstr(body, L"*~*~") : nullptr;
    if (!separator) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"KorvexToOL::StripMeetingSummary -- pwszNewBody is null: no summary to strip");
        return nullptr;
    }
    const std::wstring_view text(body);
    const size_t start = SummaryStart(static_cast<size_t>(separator - body), [&](const char *needle, size_t from) {
        // The needles are plain ASCII, so widening them character by character gives the right
        // wide string.
        std::wstring wide(needle, needle + std::strlen(needle));
        const size_t at = text.find(wide, from);
        return at == std::wstring_view::npos ? static_cast<size_t>(-1) : at;
    });
    return start == static_cast<size_t>(-1) ? nullptr : body + start;
}

// Returns 1 only when the part was rewritten; with 0 the part is untouched. Everything before the
// kept text goes, including whatever stood ahead of the separator.
int KorvexToOL::StripMeetingSummary(mimepp::BodyPart &part)
{
    mimepp::String text = part.body().getString();
    const size_t separator = text.find("*~*~");
    if (separator == mimepp::String::npos) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"KorvexToOL::StripMeetingSummary -- no summary to strip");
        return 0;
    }
    const size_t start = SummaryStart(separator, [&](const char *needle, size_t from) {
        const size_t at = text.find(needle, from);
        return at == mimepp::String::npos ? static_cast<size_t>(-1) : at;
    });
    if (start == static_cast<size_t>(-1)) {
        return 0;
    }
    part.body().setString(text.substr(start));
    // Setting the string replaces only the raw text; parsing brings the body's parsed form back in
    // line with it.
    part.body().parse();
    return 1;
}

// The return value tells success, not change: 1 also comes back when there was nothing to do. The
// caller must set changed to 0 first, since it is only ever raised here. *repaired is written only
// when changed is set, and the copy then belongs to the caller, who releases it with
// Util::SafeDelete.
int KorvexToOL::FixMimeWithHTMLAndCalendar(const char *mime, char **repaired, int &changed)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOL::FixMimeWithHTMLAndCalendar";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    mimepp::Message message;
    message.setString(mimepp::String(mime));
    message.parse();
    if (!InjectHTMLAndRemoveCalendarPart(message.body(), message.headers(), changed)) {
        KVX_RPC_ERROR(function)(L"FixMimeWithHTMLAndCalendar() - InjectHTMLAndRemoveCalendarPart() failed");
        AppendError(L"InjectHTMLAndRemoveCalendarPart failed(). ");
        return 0;
    }
    if (changed && repaired) {
        // The nested bodies were edited in the parsed tree, so the message text has to be rebuilt
        // before it is copied out.
        message.assemble();
        Util::CopyString(*repaired, message.getString().c_str());
    }
    return 1;
}

// Walks down the multipart tree and hands each "alternative" it reaches to
// NormalizeMultipartAlternative, which calls back here for nested multiparts. For a "mixed"
// message holding an "alternative" and a PDF, the first child is normalized and the second is
// passed over as non-multipart. Other multipart subtypes are left as they are and also return 1.
int KorvexToOL::InjectHTMLAndRemoveCalendarPart(mimepp::Body &body, mimepp::Headers &headers, int &changed)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOL::InjectHTMLAndRemoveCalendarPart";
    const std::string type = Lower(headers.contentType().type());
    const std::string subtype = Lower(headers.contentType().subtype());
    if (type != "multipart") {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"InjectHTMLAndRemoveCalendarPart() - skipping non-multipart part");
        return 1;
    }
    if (subtype == "alternative") {
        if (!NormalizeMultipartAlternative(body, changed)) {
            KVX_RPC_ERROR(function)(L"InjectHTMLAndRemoveCalendarPart() - NormalizeMultipartAlternative() failed");
            AppendError(L"NormalizeMultipartAlternative() failed. ");
            return 0;
        }
        return 1;
    }
    if (subtype == "mixed") {
        for (size_t i = 0; i < body.numBodyParts(); ++i) {
            mimepp::BodyPart &part = body.bodyPartAt(i);
            if (!InjectHTMLAndRemoveCalendarPart(part.body(), part.headers(), changed)) {
                KVX_RPC_ERROR(function)(
                    L"InjectHTMLAndRemoveCalendarPart() - recursive call to InjectHTMLAndRemoveCalendarPart() failed");
                AppendError(L"Recursive call to InjectHTMLAndRemoveCalendarPart() failed. ");
                return 0;
            }
        }
    }
    return 1;
}

// Works in two passes: the loop strips summaries, drops calendar parts and notes which text forms
// exist, then an HTML part is made if only plain text was seen. The HTML decision has to wait for
// the end of the loop, because an HTML part may follow the plain one.
int KorvexToOL::NormalizeMultipartAlternative(mimepp::Body &body, int &changed)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOL::NormalizeMultipartAlternative";
    bool hasHtml = false;
    bool hasPlain = false;
    bool removedCalendar = false;
    std::unique_ptr<mimepp::BodyPart> plainCopy;
    for (size_t i = 0; i < body.numBodyParts(); ++i) {
        mimepp::BodyPart &part = body.bodyPartAt(i);
        const std::string type = Lower(part.headers().contentType().type());
        const std::string subtype = Lower(part.headers().contentType().subtype());
        if (type == "text" && subtype == "html") {
            hasHtml = true;
            StripMeetingSummary(part);
        } else if (type == "text" && subtype == "plain") {
            hasPlain = true;
            StripMeetingSummary(part);
            // Cloned after the strip, so HTML built from the copy does not bring the summary back.
            // With several plain parts, the last one is used.
            plainCopy = part.clone();
        } else if (type == "text" && subtype == "calendar") {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"NormalizeMultipartAlternative() - found calendar part of MIME. Removing it.");
            body.removeBodyPartAt(i);
            // The next part has moved into this index, so the loop must visit it again. At index 0
            // the unsigned counter wraps to its maximum and the loop's ++i brings it back to 0,
            // which is well defined.
            --i;
            removedCalendar = true;
        } else if (type == "multipart") {
            // A nested multipart raises changed by itself and is not counted in modified, which
            // covers this level only. HTML found inside it does not set hasHtml either.
            if (!InjectHTMLAndRemoveCalendarPart(part.body(), part.headers(), changed)) {
                KVX_RPC_ERROR(function)(
                    L"NormalizeMultipartAlternative() - recursive call to InjectHTMLAndRemoveCalendarPart() failed");
                AppendError(L"Recursive call to InjectHTMLAndRemoveCalendarPart() failed. ");
                return 0;
            }
        }
    }
    bool modified = removedCalendar;
    if (hasPlain && !hasHtml && plainCopy) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"NormalizeMultipartAlternative() - HTML missing. Using plain text.");
        const mimepp::String &plain = plainCopy->body().getString();
        mimepp::String html;
        // Each line break grows by three characters, from "\n" to "<br>". The extra eighth avoids
        // most reallocations: 800 characters reserve 900, enough for 33 breaks, and append still
        // grows the string beyond that.
        html.reserve(plain.length() + plain.length() / 8);
        for (size_t i = 0; i < plain.length(); ++i) {
            if (plain[i] == '\n') {
                html.append("<br>");
            } else {
                html.append(1, plain[i]);
            }
        }
        // The new text is built completely before this call, because plain may refer to the very
        // body that is overwritten here.
        plainCopy->body().setString(html);
        plainCopy->body().parse();
        // Only type and subtype are altered; the copy carries the plain part's other headers
        // along.
        plainCopy->headers().contentType().setType("text");
        plainCopy->headers().contentType().setSubtype("html");
        plainCopy->assemble();
        // The original plain part stays, and the HTML goes behind it because multipart/alternative
        // lists its forms from the simplest to the preferred one. Ownership passes to body, so
        // plainCopy must not be used afterwards.
        body.addBodyPart(std::move(plainCopy));
        modified = true;
    }
    if (modified) {
        changed = 1;
        body.assemble();
    }
    return 1;
}

// Reads the body through a stream because GetProps may refuse to return long strings. The result
// is a MAPI buffer that the caller has to free, and null stands for a missing body as well as for
// a failed read.
wchar_t *KorvexToOL::GetApptBody(IMessage *message)
{
    if (!message) {
        return nullptr;
    }
    ScopedInterface<IStream> stream;
    if (FAILED(message->OpenProperty(PR_BODY_W, &IID_IStream, STGM_READ, 0, reinterpret_cast<IUnknown **>(stream.Out()))) ||
        !stream) {
        return nullptr;
    }
    STATSTG stat{};
    // The limit keeps the narrowing to ULONG and the later size + 2 from overflowing.
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart > 0x7FFFFFF0ULL) {
        return nullptr;
    }
    const ULONG size = static_cast<ULONG>(stat.cbSize.QuadPart);
    void *raw = nullptr;
    // The stream size is in bytes and has no terminator; the two extra zeroed bytes provide one
    // wide null, so an empty body gives an empty string.
    if (FAILED(Mapi::Memory::AllocateBuffer(size + 2, &raw)) || !raw) {
        return nullptr;
    }
    std::memset(raw, 0, size + 2);
    ULONG read = 0;
    if (size && FAILED(stream->Read(raw, size, &read))) {
        Mapi::Memory::FreeBuffer(raw);
        return nullptr;
    }
    return static_cast<wchar_t *>(raw);
}

// Runs in a fixed order: convert the MIME, read the reminder flag it produced, then overwrite
// class, reminder and body with SetProps. Returns 0 on failure; apart from a null message, each
// failure also adds to the error text. Only the first component of the invitation is looked at.
int KorvexToOL::ConvertMimeIntoMessage(Inv &inv, IMessage *message, IAddrBook *addrBook, int &mimeReminder, int save)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOL::ConvertMimeIntoMessage";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    mimeReminder = 0;
    if (!message) {
        return 0;
    }
    Comp *comp = inv.NumComps() > 0 ? &inv.CompAt(0) : nullptr;
    // True only if comp exists, which is why the noBlob branch below uses comp without a check.
    const bool noBlob = comp && comp->GetIsNoBlob();
    if (!noBlob && (inv.GetMimeBuffer() || inv.GetMimeStream())) {
        const char *text = inv.GetMimeBuffer();
        char *repaired = nullptr;
        if (text) {
            int changed = 0;
            if (!FixMimeWithHTMLAndCalendar(text, &repaired, changed)) {
                KVX_RPC_ERROR(function)(L"KorvexToOOMAppt::ConvertMimeIntoMessage() - FixMimeWithHTMLAndCalendar() failed");
                Dump(message, m_pMsgStore, "Korvex::Mail::KorvexToOL::ConvertMimeIntoMessage");
                AppendError(L"FixMimeWithHTMLAndCalendar failed(). ");
                Util::SafeDelete(repaired);
                return 0;
            }
            if (changed && repaired) {
                text = repaired;
            }
        }
        const ULONG length = text ? static_cast<ULONG>(std::strlen(text)) : 0;
        // Exactly one source is passed on: the text with its length, or the stream when there is
        // no text. The HTML and calendar repair above therefore applies to buffered MIME only.
        HRESULT hr = ConvertMimeToMessage(message, addrBook, text, length, text ? nullptr : inv.GetMimeStream(),
                                          m_nLocalFailure, m_nLocalWarning, m_wsMimeToMapiError);
        // Tested apart from hr, so the MIME and the message id are kept for the report even if the
        // call itself returned success.
        if (m_nLocalFailure) {
            if (text) {
                m_sFailedMime.assign(text, length);
            }
            if (!m_wsMimeToMapiError.empty() && m_pAppointment && m_pAppointment->GetId() > 0) {
                m_wsMimeToMapiError += L" (id=" + std::to_wstring(m_pAppointment->GetId()) + L").";
            }
        }
        // Must come after the copy into m_sFailedMime, because text may point into repaired.
        Util::SafeDelete(repaired);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"KorvexToOOMAppt::ConvertMimeIntoMessage() - ConvertMimeToMessage() failed: %x", hr);
            Dump(message, m_pMsgStore, "Korvex::Mail::KorvexToOL::ConvertMimeIntoMessage");
            AppendHr(L"ConvertMimeToMessage failed(), hr: ", hr);
            return 0;
        }
    }
    const ULONG reminderTag = Named(Mapi::NamedProps::PidLidReminderSet, PT_BOOLEAN);
    // The flag must be read before SetProps below sets it to FALSE. If the server supports alarms,
    // mimeReminder stays 0.
    if (!m_bServerSupportsAlarms) {
        SizedSPropTagArray(1, tags) = {1, {reminderTag}};
        ULONG count = 0;
        SPropValue *raw = nullptr;
        const HRESULT hr = message->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, &raw);
        ScopedBuffer<SPropValue> read(raw);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"KorvexToOL::ConvertMimeIntoMessage() - GetProps() failed: %x", hr);
        } else if (hr == MAPI_W_ERRORS_RETURNED) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"KorvexToOL::ConvertMimeIntoMessage() - GetProps() returned MAPI_W_ERRORS_RETURNED");
        } else if (raw && count == 1 && raw[0].ulPropTag == reminderTag) {
            mimeReminder = raw[0].Value.b ? 1 : 0;
        }
    }
    SPropValue values[5] = {};
    ULONG count = 0;
    values[count].ulPropTag = PR_MESSAGE_CLASS_W;
    values[count++].Value.lpszW = const_cast<wchar_t *>(comp && comp->GetIsTask() ? L"IPM.Task" : L"IPM.Appointment");
    values[count].ulPropTag = Named(Mapi::NamedProps::PidLidAppointmentNotAllowPropose, PT_BOOLEAN);
    values[count++].Value.b = FALSE;
    values[count].ulPropTag = reminderTag;
    values[count++].Value.b = FALSE;
    // The property values hold bare pointers into these three, so they are declared outside the
    // branches and must stay alive and unchanged until SetProps returns.
    std::wstring body;
    std::string html;
    ScopedBuffer<wchar_t> convertedBody;
    if (noBlob) {
        if (comp->GetDesc()) {
            const wchar_t *kept = StripMeetingSummary(comp->GetDesc());
            // No MIME was converted in this case, so the description is written even when it has
            // no summary to strip.
            body = kept ? kept : comp->GetDesc();
            values[count].ulPropTag = PR_BODY_W;
            values[count++].Value.lpszW = body.data();
            values[count].ulPropTag = PR_INTERNET_CPID;
            values[count++].Value.l = CP_UTF8;
        }
        if (comp->GetDescHtml() && wcscmp(comp->GetDescHtml(), kEmptyHtml) != 0) {
            const wchar_t *kept = StripMeetingSummary(comp->GetDescHtml());
            std::wstring cleaned = kept ? kept : comp->GetDescHtml();
            if (cleaned.size() > Mapi::GetMaxMimeBufferSize()) {
                KVX_RPC_WARNING(function)(L"HTML description of %u characters is stored without clean-up",
                                          static_cast<unsigned>(cleaned.size()));
            } else {
                CleanUpCalendarHTML(cleaned);
            }
            // The count stored below is in UTF-8 bytes without the terminator, so it can exceed
            // the number of wide characters.
            Util::ScopedConvertedString<char> utf8(Util::UnicodeToAnsii(cleaned.c_str(), CP_UTF8));
            html = utf8.Get() ? utf8.Get() : "";
            values[count].ulPropTag = PR_HTML;
            values[count].Value.bin.cb = static_cast<ULONG>(html.size());
            values[count++].Value.bin.lpb = reinterpret_cast<BYTE *>(html.data());
        }
    } else {
        convertedBody.Reset(GetApptBody(message));
        if (convertedBody && *convertedBody.Get()) {
            const wchar_t *kept = StripMeetingSummary(convertedBody.Get());
            // The message already has its body here, so it is rewritten only when a summary was
            // really cut off.
            if (kept) {
                body = kept;
                values[count].ulPropTag = PR_BODY_W;
                values[count++].Value.lpszW = body.data();
            }
        }
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"calling SetProps()");
    HRESULT hr = message->SetProps(count, values, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"KorvexToOOMAppt::ConvertMimeIntoMessage() - SetProps() failed: %x", hr);
        Dump(message, m_pMsgStore, "Korvex::Mail::KorvexToOL::ConvertMimeIntoMessage");
        AppendHr(L"SetProps() in ConvertMimeIntoMessage(), hr: ", hr);
        return 0;
    }
    // Without save the changes stay pending on the open message, and the caller has to save them.
    // KEEP_OPEN_READWRITE lets the caller go on writing after the save.
    if (save) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"calling WrapSaveChanges()");
        hr = Mapi::WrapSaveChanges(message, KEEP_OPEN_READWRITE, FALSE);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"SaveChanges() failed: %x", hr);
            Dump(message, m_pMsgStore, "Korvex::Mail::KorvexToOL::ConvertMimeIntoMessage");
            AppendHr(L"SaveChanges() in ConvertMimeIntoMessage(), hr: ", hr);
            return 0;
        }
    }
    return 1;
}

}  // namespace Korvex::Mail
