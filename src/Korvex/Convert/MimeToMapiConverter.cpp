#include "Convert/MimeToMapiConverter.h"

#include <mapiutil.h>

#include <cstring>
#include <string>

#include "Convert/ConverterSessionFunctions.h"
#include "Convert/MimeText.h"
#include "Diagnostics/MapiDump.h"
#include "Environment/OutlookEnvironment.h"
#include "Errors/C_Exception.h"
#include "KorvexTrace.h"
#include "KvxConverterSession.h"
#include "Logging/CLogBlock.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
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

const wchar_t kSource[] = L"Convert/MimeToMapiConverter";
const wchar_t kClass[] = L"MimeToMapiConverter";

constexpr ULONG kMaxMetadataValues = 32;
constexpr ULONG kMimeToMapiFlags = 0x22;  // SMTP addresses, Bcc included
constexpr ULONG kPrProcessed = PROP_TAG(PT_BOOLEAN, 0x7D01);

// The class of a receipt, in any case (Outlook writes "REPORT.IPM.Note...").
bool IsReceipt(IMessage *message)
{
    SPropValue *value = nullptr;
    if (FAILED(HrGetOneProp(message, PR_MESSAGE_CLASS_W, &value)) || !value) {
        return false;
    }
    ScopedBuffer<SPropValue> holder(value);
    return _wcsnicmp(value->Value.lpszW, L"Report.IPM.Note.", 16) == 0;
}

// The top-level Content-Type of the text is text/calendar.
bool IsCalendarText(const char *text, ULONG length)
{
    mimepp::Message parsed;
    parsed.setString(mimepp::String(text, length));
    parsed.parse();
    const mimepp::MediaType &type = parsed.headers().contentType();
    return mimepp::Strcasecmp(type.type(), "text") == 0 && mimepp::Strcasecmp(type.subtype(), "calendar") == 0;
}

}  // namespace

MimeToMapiConverter::MimeToMapiConverter(const char *mime, ULONG length, IMimeConvertSupport *support,
                                         std::map<long, std::wstring> &tagMap, IMsgStore *store, BOOL calendarTolerant)
    : m_support(support), m_tagMap(tagMap), m_store(store), m_setMessageClass(true),
      m_calendarTolerant(calendarTolerant != FALSE)
{
    m_length = mime ? length : 0;
    m_text.assign(static_cast<size_t>(m_length) + 1, '\0');
    if (m_length) {
        std::memcpy(m_text.data(), mime, m_length);
    }
    LoadNamedProps();
}

MimeToMapiConverter::MimeToMapiConverter(IStream *stream, IMimeConvertSupport *support,
                                         std::map<long, std::wstring> &tagMap, IMsgStore *store, BOOL calendarTolerant)
    : m_support(support), m_tagMap(tagMap), m_store(store), m_stream(stream), m_ownsStream(true),
      m_setMessageClass(true), m_calendarTolerant(calendarTolerant != FALSE)
{
    m_text.assign(1, '\0');
    if (m_stream) {
        m_stream->AddRef();
        ReadStreamText();
    }
    LoadNamedProps();
}

MimeToMapiConverter::~MimeToMapiConverter()
{
    Mapi::Memory::FreeBuffer(m_keywordsFromIds);
    Mapi::Memory::FreeBuffer(m_keywordsFromNames);
    Mapi::Memory::FreeBuffer(m_conversationIndex);
    for (void *id : m_entryIds) {
        Mapi::Memory::FreeBuffer(id);
    }
    if (m_ownsStream && m_stream) {
        m_stream->Release();
    }
}

void MimeToMapiConverter::LoadNamedProps()
{
    m_namedProps = m_store ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_store) : nullptr;
    if (!m_namedProps) {
        KVX_RPC_ERROR(kClass)(L"MimeToMapiConverter - could not init name props...");
    }
}

void MimeToMapiConverter::ReadStreamText()
{
    const LARGE_INTEGER zero{};
    HRESULT hr = m_stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kClass)(L"failed to Seek in IStream: %x", static_cast<unsigned>(hr));
        return;
    }
    m_text.assign(static_cast<size_t>(kMaxTextCopy) + 1, '\0');
    ULONG total = 0;
    while (total < kMaxTextCopy) {
        ULONG read = 0;
        hr = m_stream->Read(m_text.data() + total, kMaxTextCopy - total, &read);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(kClass)(L"failed to read from istream: %x", static_cast<unsigned>(hr));
            total = 0;
            break;
        }
        if (read == 0) {
            break;
        }
        total += read;
    }
    m_length = total;
    m_text.resize(static_cast<size_t>(total) + 1);
    m_text[total] = '\0';
}

void MimeToMapiConverter::ReportConversionFailure(long hr, const std::wstring &text, const std::string &mime)
{
    m_localFailureText = text + L" hr = " + std::to_wstring(hr);
    m_failedMimeBody = mime;
    m_localFailure = true;
}

int MimeToMapiConverter::MimeToMAPIWrapper(IMessage *message, const char *text, ULONG length, bool viaIConvSess,
                                           int isShare)
{
    const wchar_t *function = L"MimeToMAPIWrapper";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    ScopedInterface<IConverterSession> session;
    HRESULT hr = CreateConverterSession(session.Out());
    if (FAILED(hr) || !session) {
        KVX_RPC_ERROR(function)(L"failed to create converter session: %x", static_cast<unsigned>(hr));
        return 0;
    }
    ScopedInterface<IAddrBook> book;
    if (m_support) {
        m_support->OpenAddressBook(nullptr, 0, book.Out());
    }
    session->SetAdrBook(book.Get());
    session->SetSaveFormat(SAVE_RFC1521);

    ScopedInterface<IStream> source;
    if (m_ownsStream && m_stream && viaIConvSess) {
        const LARGE_INTEGER zero{};
        hr = m_stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"failed to Seek in IStream: %x", static_cast<unsigned>(hr));
            return 0;
        }
        m_stream->AddRef();
        source.Attach(m_stream);
    } else {
        hr = StreamOnMimeCopy(text, length, source.Out(), function);
        if (hr == E_OUTOFMEMORY) {
            if (viaIConvSess) {
                KVX_RPC_ERROR(function)(L"GlobalAlloc failed to alloc %d bytes", static_cast<int>(length));
            } else {
                KVX_RPC_ERROR(function)(L"GlobalAlloc failed");
            }
            return 0;
        }
        if (FAILED(hr)) {
            return 0;
        }
    }
    ScopedInterface<IMessage> target;
    WrapForSession(message, target.Out(), function);

    const std::string failedText(text, length);
    hr = S_OK;
    try {
        hr = session->MIMEToMAPI(source.Get(), target.Get(), nullptr, kMimeToMapiFlags);
        if (hr == MAPI_W_PARTIAL_COMPLETION) {
            if (!(viaIConvSess && m_calendarTolerant && IsCalendarText(text, length))) {
                ReportConversionFailure(hr, L"Convert() - mime to mapi conversion returned partial completion.",
                                        failedText);
            }
        } else if (FAILED(hr)) {
            ReportConversionFailure(hr, L"Convert() - failed mime to mapi conversion.", failedText);
            KVX_RPC_ERROR(function)(L"failed mime to mapi conversion: %x", static_cast<unsigned>(hr));
            return 0;
        }
        if (viaIConvSess) {
            RemoveSubjectLineBreaks(target.Get());
        }
        BOOL updated = FALSE;
        RTFSync(target.Get(), RTF_SYNC_RTF_CHANGED, &updated);
        SizedSPropTagArray(1, keywords) = {1, {Mapi::NAMED_PROP(Mapi::NamedProps::PidNameKeywords, PT_MV_UNICODE, m_namedProps)}};
        target->DeleteProps(reinterpret_cast<SPropTagArray *>(&keywords), nullptr);
        if (viaIConvSess) {
            if (isShare) {
                ExtractShareXML(message);
            }
            DumpPropValues(Util::LogBits::Props, target.Get(), false);
        }
    } catch (const Util::C_Exception &) {
        throw;
    } catch (...) {
        SPropValue body{};
        body.ulPropTag = PR_BODY_A;
        body.Value.lpszA = const_cast<char *>("");
        message->SetProps(1, &body, nullptr);
        ReportConversionFailure(hr, L"Convert() - failed mime to mapi conversion. Converter threw an exception.",
                                failedText);
    }
    return 1;
}

void MimeToMapiConverter::RemoveSubjectLineBreaks(IMessage *message)
{
    SPropValue *value = nullptr;
    if (FAILED(HrGetOneProp(message, PR_SUBJECT_W, &value)) || !value) {
        return;
    }
    ScopedBuffer<SPropValue> holder(value);
    std::wstring subject = value->Value.lpszW;
    bool found = false;
    for (size_t at = subject.find(L"\r\n "); at != std::wstring::npos; at = subject.find(L"\r\n ", at)) {
        subject.erase(at, 3);
        found = true;
    }
    if (!found) {
        return;
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Bogus line break removed from Subject '%s'", subject.c_str());
    SPropValue fixed{};
    fixed.ulPropTag = PR_SUBJECT_W;
    fixed.Value.lpszW = subject.data();
    message->SetProps(1, &fixed, nullptr);
}

int MimeToMapiConverter::ConvertViaIConvSess(IMessage *message, long itemId, const std::string &tagIds,
                                             const std::string &tagNames, const std::string &convId,
                                             const std::string &received, const std::string &flags, int isShare)
{
    const wchar_t *function = L"MimeToMapiConverter::ConvertViaIConvSess";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!message) {
        return 0;
    }
    unsigned char major = 0, minor = 0;
    Util::GetOutlookVersion(major, minor);
    if (major > 14) {
        CleanUpHTML();
    }
    if (!MimeToMAPIWrapper(message, m_text.data(), m_length, true, isShare)) {
        return 0;
    }

    SPropValue props[kMaxMetadataValues] = {};
    ULONG count = 0;
    if (major <= 11) {
        props[count].ulPropTag = Mapi::NAMED_PROP(Mapi::NamedProps::PidLidAppointmentNotAllowPropose, PT_BOOLEAN,
                                                  m_namedProps);
        props[count++].Value.b = TRUE;
    }
    SetProcessed(message, props, count);
    SetKeywordsFromStr(tagIds, tagNames, props, count, message);
    SetKorvexID(itemId, message, props, count);
    SetKorvexConvIdFromStr(convId, props, count, message);
    SetDeliveryTimeFromStr(received, props, count, message);
    SetMessageFlagsFromStr(flags, props, count, message);

    HRESULT hr = S_OK;
    if (flags.find('d') != std::string::npos) {
        SPropValue *submitted = nullptr;
        if (SUCCEEDED(HrGetOneProp(message, PR_CLIENT_SUBMIT_TIME, &submitted)) && submitted) {
            Mapi::Memory::FreeBuffer(submitted);
            SizedSPropTagArray(1, tags) = {1, {PR_CLIENT_SUBMIT_TIME}};
            hr = message->DeleteProps(reinterpret_cast<SPropTagArray *>(&tags), nullptr);
            if (FAILED(hr)) {
                KVX_RPC_ERROR(function)(L"Failed to delete draft's  PR_CLIENT_SUBMIT_TIME: %x",
                                        static_cast<unsigned>(hr));
            }
        }
    }
    if (count == 0) {
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"Failed to save mapimsg after mime conversion: %x", static_cast<unsigned>(hr));
            return 0;
        }
        return 1;
    }
    hr = message->SetProps(count, props, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"Failed to set delivery time props: %x", static_cast<unsigned>(hr));
        return 0;
    }
    return 1;
}

int MimeToMapiConverter::ConvertViaMimePP(IMessage *message, long itemId)
{
    CLogBlock block(AreaMAPI, FnInternal, L"MimeToMapiConverter::ConvertViaMimePP", L"");
    if (!message) {
        return 0;
    }
    mimepp::Message parsed;
    parsed.setString(mimepp::String(m_text.data(), m_length));
    parsed.parse();
    return ConvertMimePP(parsed, message, itemId);
}

int MimeToMapiConverter::ConvertMimePP(mimepp::Message &parsed, IMessage *message, long itemId)
{
    const wchar_t *function = L"MimeToMapiConverter::ConvertMimePP";
    const mimepp::String &text = parsed.getString();
    if (!MimeToMAPIWrapper(message, text.data(), static_cast<ULONG>(text.length()), false, 0)) {
        return 0;
    }
    mimepp::Headers &headers = parsed.headers();
    SPropValue props[kMaxMetadataValues] = {};
    ULONG count = 0;
    SetProcessed(message, props, count);
    SetKeywords(headers, props, count, message);
    SetKorvexID(itemId, message, props, count);
    SetKorvexConvId(headers, props, count);
    SetDeliveryTime(headers, props, count);
    SetMessageFlags(headers, props, count);
    const HRESULT hr = message->SetProps(count, props, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"Failed to set delivery time props: %x", static_cast<unsigned>(hr));
        return 0;
    }
    return 1;
}

void MimeToMapiConverter::SetProcessed(IMessage *message, SPropValue *props, ULONG &count)
{
    if (IsReceipt(message)) {
        return;
    }
    props[count].ulPropTag = kPrProcessed;
    props[count++].Value.b = TRUE;
}

const char *MimeToMapiConverter::Keep(const std::string &text)
{
    return m_textsA.emplace_back(text).c_str();
}

const wchar_t *MimeToMapiConverter::Keep(const std::wstring &text)
{
    return m_textsW.emplace_back(text).c_str();
}

}  // namespace Korvex::Mail
