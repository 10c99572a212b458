#include "Convert/MapiMessageWrapper.h"

#include <imessage.h>
#include <mapiutil.h>

#include <cstring>
#include <memory>
#include <string>

#include "Convert/AttachToMime.h"
#include "Convert/ConverterSessionFunctions.h"
#include "Convert/MapiToMimeConverter.h"
#include "Convert/MimeText.h"
#include "KorvexTrace.h"
#include "KvxCalendarConverter.h"
#include "Mapi/CharsetUtil.h"
#include "Mapi/ItemType.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/OutlookUid.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "mimepp/mimepp.h"

namespace Korvex::Mail {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;

const wchar_t kSource[] = L"Convert/MapiMessageWrapper";
const wchar_t kClass[] = L"MapiMessageWrapper";

// Outlook's calendar converter object.
const GUID kCalendarConverterClass = {0x0006F085, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kCalendarConverterIid = {0x000672A7, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

constexpr ULONG kPrHtml = PROP_TAG(PT_BINARY, 0x1013);
constexpr ULONG kPrInternetCpid = PROP_TAG(PT_LONG, 0x3FDE);
constexpr ULONG kPrMessageCodepage = PROP_TAG(PT_LONG, 0x3FFD);
constexpr ULONG kPrLastVerbExecuted = PROP_TAG(PT_LONG, 0x1081);
constexpr ULONG kPrFlagStatus = PROP_TAG(PT_LONG, 0x1090);
constexpr ULONG kPrInternetMessageIdA = PROP_TAG(PT_STRING8, 0x1035);
constexpr ULONG kPrConversationTopicW = PROP_TAG(PT_UNICODE, 0x0070);
constexpr ULONG kPrConversationIndex = PROP_TAG(PT_BINARY, 0x0071);
constexpr ULONG kPrEmsAbProxyAddresses = PROP_TAG(PT_MV_UNICODE, 0x800F);

// The properties read once, in this order; the last slot is the message store's tag of
// PidLidGlobalObjectId.
const ULONG kMessagePropTags[MapiMessageWrapper::kTagCount] = {
    PR_MESSAGE_CLASS_W, PR_MESSAGE_FLAGS, PR_CLIENT_SUBMIT_TIME, PR_SENDER_ADDRTYPE_W,
    PR_SENDER_EMAIL_ADDRESS_W, PR_SENDER_NAME_W, PR_SENDER_ENTRYID, PR_SUBJECT_W, PR_BODY_W, kPrHtml,
    kPrInternetCpid, kPrMessageCodepage, kPrLastVerbExecuted, kPrFlagStatus, PR_ENTRYID,
    PR_SENT_REPRESENTING_ADDRTYPE_W, PR_SENT_REPRESENTING_ENTRYID, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W,
    PR_SENT_REPRESENTING_NAME_W, PR_REPLY_RECIPIENT_NAMES_W, PR_REPLY_RECIPIENT_ENTRIES,
    PR_TRANSPORT_MESSAGE_HEADERS_A, PR_IMPORTANCE, kPrInternetMessageIdA, PR_MESSAGE_DELIVERY_TIME,
    kPrConversationTopicW, kPrConversationIndex, PR_SEARCH_KEY, PR_NULL};

enum Slot : ULONG {
    kClassSlot = 0, kFlags = 1, kSubmitTime = 2, kSenderType = 3, kSenderAddress = 4, kSenderName = 5,
    kSenderEntryId = 6, kSubject = 7, kBody = 8, kHtml = 9, kCpid = 10, kCodepage = 11, kLastVerb = 12,
    kEntryId = 14, kRepType = 15, kRepEntryId = 16, kRepAddress = 17, kRepName = 18, kReplyNames = 19,
    kReplyEntries = 20, kImportance = 22, kDelivery = 24, kTopic = 25, kIndex = 26, kSearchKey = 27,
    kGlobalObjectId = 28
};

const ULONG kRecipientPropTags[] = {5, PR_DISPLAY_NAME_W, PR_ENTRYID, PR_ADDRTYPE_W, PR_EMAIL_ADDRESS_W,
                                    PR_RECIPIENT_TYPE};
const ULONG kReplyToPropTags[] = {4, PR_DISPLAY_NAME_W, PR_ENTRYID, PR_ADDRTYPE_W, PR_EMAIL_ADDRESS_W};

bool StartsWithNoCase(const wchar_t *text, const wchar_t *prefix)
{
    return text && _wcsnicmp(text, prefix, wcslen(prefix)) == 0;
}

LONGLONG Ticks(const FILETIME &time)
{
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// "ddd, d MMM yyyy HH:mm:ss -0000" of the time taken as it stands.
void FormatDate(const FILETIME &time, wchar_t (&text)[33])
{
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&time, &st)) {
        wcscpy(text, L"No Date");
        return;
    }
    wchar_t date[20] = {};
    wchar_t clock[12] = {};
    GetDateFormatW(LOCALE_INVARIANT, 0, &st, L"ddd, d MMM yyyy", date, 20);
    GetTimeFormatW(LOCALE_INVARIANT, 0, &st, L"HH:mm:ss", clock, 12);
    swprintf(text, 33, L"%ls %ls -0000", date, clock);
}

std::string ReadWhole(IStream *stream)
{
    std::string bytes;
    char chunk[4096];
    for (;;) {
        ULONG read = 0;
        if (FAILED(stream->Read(chunk, sizeof(chunk), &read)) || read == 0) {
            return bytes;
        }
        bytes.append(chunk, read);
    }
}

void AddField(mimepp::Message &mime, const char *name, const std::string &text)
{
    mime.headers().addField(std::make_unique<mimepp::Field>(name, text.c_str()));
}

}  // namespace

MapiMessageWrapper::MapiMessageWrapper(IMimeConvertSupport *support) : m_support(support)
{
    m_tags[0] = kTagCount;
    std::memcpy(m_tags + 1, kMessagePropTags, sizeof(kMessagePropTags));
}

MapiMessageWrapper::~MapiMessageWrapper()
{
    Reset();
}

void MapiMessageWrapper::Reset()
{
    Mapi::Memory::FreeBuffer(m_props);
    m_props = nullptr;
    m_propCount = 0;
    Mapi::Memory::FreeRows(m_recipients);
    m_recipients = nullptr;
    if (m_message) {
        m_message->Release();
        m_message = nullptr;
    }
    m_date[0] = m_deliveryDate[0] = 0;
}

HRESULT MapiMessageWrapper::Initialize(IMessage *message)
{
    const wchar_t *function = L"MapiMessageWrapper::Initialize";
    if (!message) {
        return E_INVALIDARG;
    }
    Mapi::NamedProps *np = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(message);
    if (!np) {
        KVX_RPC_ERROR(function)(L"could not init name props...");
        return E_FAIL;
    }
    Reset();
    WrapForSession(message, &m_message, function);
    // Each store has its own tag for the name.
    m_tags[1 + kGlobalObjectId] = Mapi::NAMED_PROP(Mapi::NamedProps::PidLidGlobalObjectId, PT_BINARY, np);
    HRESULT hr = m_message->GetProps(reinterpret_cast<SPropTagArray *>(m_tags), MAPI_UNICODE, &m_propCount, &m_props);
    if (FAILED(hr)) {
        return hr;
    }
    AddUid();
    ScopedInterface<IMAPITable> table;
    hr = m_message->GetRecipientTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr) || !table) {
        KVX_RPC_ERROR(function)(L"NULL recipient table");
        return E_FAIL;
    }
    ULONG rows = 0;
    hr = table->GetRowCount(0, &rows);
    if (SUCCEEDED(hr) && rows > 0) {
        hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(const_cast<ULONG *>(kRecipientPropTags)), 0);
        if (SUCCEEDED(hr)) {
            hr = table->QueryRows(static_cast<LONG>(rows), 0, &m_recipients);
        }
    }
    return hr;
}

HRESULT MapiMessageWrapper::AddUid()
{
    const SPropValue *messageClass = Prop(kClassSlot, PR_MESSAGE_CLASS_W);
    const MailItemType type = Mapi::MsgClassToItemType(messageClass ? messageClass->Value.lpszW : L"");
    const SPropValue *searchKey = Prop(kSearchKey, PR_SEARCH_KEY);
    if ((type != Item_Appointment && type != Item_Task) || Prop(kGlobalObjectId, m_tags[1 + kGlobalObjectId]) ||
        !searchKey) {
        return S_OK;
    }
    ULONG size = 0;
    BYTE *uid = nullptr;
    HRESULT hr = Mapi::CreateOutlookUid(&size, &uid, searchKey->Value.bin, 0);
    ScopedBuffer<BYTE> held(uid);
    if (FAILED(hr) || !uid) {
        return hr;
    }
    Mapi::NamedProps *np = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_message);
    SPropValue ids[2] = {};
    ids[0].ulPropTag = m_tags[1 + kGlobalObjectId];
    ids[1].ulPropTag = Mapi::NAMED_PROP(Mapi::NamedProps::PidLidCleanGlobalObjectId, PT_BINARY, np);
    for (SPropValue &id : ids) {
        id.Value.bin.cb = size;
        id.Value.bin.lpb = uid;
    }
    hr = m_message->SetProps(2, ids, nullptr);
    if (SUCCEEDED(hr)) {
        hr = m_message->SaveChanges(KEEP_OPEN_READWRITE);
    }
    return hr;
}

const SPropValue *MapiMessageWrapper::Prop(ULONG index, ULONG tag) const
{
    return m_props && index < m_propCount && m_props[index].ulPropTag == tag ? &m_props[index] : nullptr;
}

bool MapiMessageWrapper::TooLarge(ULONG index) const
{
    return m_props && index < m_propCount && PROP_TYPE(m_props[index].ulPropTag) == PT_ERROR &&
           m_props[index].Value.err == MAPI_E_NOT_ENOUGH_MEMORY;
}

bool MapiMessageWrapper::IsMailMessage() const
{
    const SPropValue *value = Prop(kClassSlot, PR_MESSAGE_CLASS_W);
    return value && _wcsicmp(value->Value.lpszW, L"IPM.NOTE") == 0;
}

bool MapiMessageWrapper::IsCalendarThingy() const
{
    const SPropValue *value = Prop(kClassSlot, PR_MESSAGE_CLASS_W);
    return value && (StartsWithNoCase(value->Value.lpszW, L"ipm.appointment") ||
                     StartsWithNoCase(value->Value.lpszW, L"ipm.schedule.meeting"));
}

bool MapiMessageWrapper::IsContact() const
{
    const SPropValue *value = Prop(kClassSlot, PR_MESSAGE_CLASS_W);
    return value && _wcsicmp(value->Value.lpszW, L"IPM.CONTACT") == 0;
}

bool MapiMessageWrapper::IsFromMe() const
{
    const SPropValue *value = Prop(kFlags, PR_MESSAGE_FLAGS);
    return value && (value->Value.l & MSGFLAG_FROMME);
}

bool MapiMessageWrapper::IsUnread() const
{
    const SPropValue *value = Prop(kFlags, PR_MESSAGE_FLAGS);
    return !value || !(value->Value.l & MSGFLAG_READ);
}

bool MapiMessageWrapper::HasAttach() const
{
    const SPropValue *value = Prop(kFlags, PR_MESSAGE_FLAGS);
    return value && (value->Value.l & MSGFLAG_HASATTACH);
}

bool MapiMessageWrapper::IsUnsent() const
{
    const SPropValue *value = Prop(kFlags, PR_MESSAGE_FLAGS);
    return value && (value->Value.l & MSGFLAG_UNSENT);
}

bool MapiMessageWrapper::Forwarded() const
{
    const SPropValue *value = Prop(kLastVerb, kPrLastVerbExecuted);
    return value && value->Value.l == 104;
}

bool MapiMessageWrapper::RepliedTo() const
{
    const SPropValue *value = Prop(kLastVerb, kPrLastVerbExecuted);
    return value && (value->Value.l == 102 || value->Value.l == 103);
}

bool MapiMessageWrapper::HasHtmlPart() const
{
    return Prop(kHtml, kPrHtml) || TooLarge(kHtml);
}

bool MapiMessageWrapper::HasTextPart() const
{
    return Prop(kBody, PR_BODY_W) || TooLarge(kBody);
}

const SBinary *MapiMessageWrapper::UniqueId() const
{
    const SPropValue *value = Prop(kEntryId, PR_ENTRYID);
    return value ? &value->Value.bin : nullptr;
}

LONGLONG MapiMessageWrapper::Date() const
{
    const SPropValue *value = Prop(kSubmitTime, PR_CLIENT_SUBMIT_TIME);
    return value ? Ticks(value->Value.ft) : -1;
}

LONGLONG MapiMessageWrapper::DeliveryDate() const
{
    const SPropValue *value = Prop(kDelivery, PR_MESSAGE_DELIVERY_TIME);
    return value ? Ticks(value->Value.ft) : -1;
}

const wchar_t *MapiMessageWrapper::DateString()
{
    const SPropValue *value = Prop(kSubmitTime, PR_CLIENT_SUBMIT_TIME);
    if (!value) {
        return L"No Date";
    }
    if (!m_date[0]) {
        FormatDate(value->Value.ft, m_date);
    }
    return m_date;
}

const wchar_t *MapiMessageWrapper::DeliveryDateString()
{
    const SPropValue *value = Prop(kDelivery, PR_MESSAGE_DELIVERY_TIME);
    if (!value) {
        return L"No Date";
    }
    if (!m_deliveryDate[0]) {
        FormatDate(value->Value.ft, m_deliveryDate);
    }
    return m_deliveryDate;
}

const wchar_t *MapiMessageWrapper::Subject() const
{
    const SPropValue *value = Prop(kSubject, PR_SUBJECT_W);
    return value ? value->Value.lpszW : nullptr;
}

UINT MapiMessageWrapper::CodePageId() const
{
    if (const SPropValue *value = Prop(kCpid, kPrInternetCpid)) {
        return static_cast<UINT>(value->Value.l);
    }
    if (const SPropValue *value = Prop(kCodepage, kPrMessageCodepage)) {
        return static_cast<UINT>(value->Value.l);
    }
    return GetACP();
}

std::string MapiMessageWrapper::Charset() const
{
    char *name = nullptr;
    Util::CharsetUtil::CharsetStringFromCodePageId(CodePageId(), name);
    ScopedBuffer<char> held(name);
    return name ? name : "utf-8";
}

HRESULT MapiMessageWrapper::ReadStreamProperty(ULONG tag, std::string &bytes)
{
    ScopedInterface<IStream> stream;
    const HRESULT hr =
        m_message->OpenProperty(tag, &IID_IStream, STGM_READ, 0, reinterpret_cast<IUnknown **>(stream.Out()));
    if (SUCCEEDED(hr)) {
        bytes = ReadWhole(stream.Get());
    }
    return hr;
}

HRESULT MapiMessageWrapper::TextBody(std::wstring &text)
{
    text.clear();
    if (const SPropValue *value = Prop(kBody, PR_BODY_W)) {
        text = value->Value.lpszW;
        return S_OK;
    }
    if (!TooLarge(kBody)) {
        return MAPI_E_NOT_FOUND;
    }
    std::string bytes;
    const HRESULT hr = ReadStreamProperty(PR_BODY_W, bytes);
    text.assign(reinterpret_cast<const wchar_t *>(bytes.data()), bytes.size() / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return hr;
}

HRESULT MapiMessageWrapper::TextBodyInCodePage(std::string &text)
{
    std::wstring wide;
    const HRESULT hr = TextBody(wide);
    text = FromWide(wide, CodePageId());
    return hr;
}

HRESULT MapiMessageWrapper::HtmlBody(std::string &html)
{
    html.clear();
    if (const SPropValue *value = Prop(kHtml, kPrHtml)) {
        html.assign(reinterpret_cast<const char *>(value->Value.bin.lpb), value->Value.bin.cb);
        return S_OK;
    }
    return TooLarge(kHtml) ? ReadStreamProperty(kPrHtml, html) : MAPI_E_NOT_FOUND;
}

HRESULT MapiMessageWrapper::CalBody(std::string &calendar, std::string &method)
{
    calendar.clear();
    method.clear();
    if (!IsCalendarThingy()) {
        return MAPI_E_NOT_FOUND;
    }
    ScopedInterface<IStream> stream;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.Out());
    if (FAILED(hr)) {
        return hr;
    }
    hr = MessageToIcalStream(stream.Get(), method);
    if (FAILED(hr)) {
        return hr;
    }
    const LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    calendar = ReadWhole(stream.Get());
    return S_OK;
}

HRESULT MapiMessageWrapper::MessageToIcalStream(IStream *output, std::string &method)
{
    const wchar_t *function = L"MapiMessageWrapper::MessageToIcalStream";
    ScopedInterface<IAddrBook> book;
    if (m_support) {
        m_support->OpenAddressBook(nullptr, 0, book.Out());
    }
    ScopedInterface<IStorage> storage;
    HRESULT hr = StgCreateDocfile(nullptr,
                                  STGM_DELETEONRELEASE | STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE |
                                      STGM_READWRITE,
                                  0, storage.Out());
    if (FAILED(hr)) {
        return hr;
    }
    ScopedInterface<IMalloc> malloc;
    CoGetMalloc(1, malloc.Out());
    ScopedInterface<IMessage> copy;
    hr = OpenIMsgOnIStg(nullptr, Mapi::Memory::GetAllocateBuffer(), Mapi::Memory::GetAllocateMore(),
                        Mapi::Memory::GetFreeBuffer(), malloc.Get(), nullptr, storage.Get(), nullptr, 0, MAPI_UNICODE,
                        copy.Out());
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"OpenIMsgOnIStg failed: %x", static_cast<unsigned>(hr));
        return hr;
    }
    hr = m_message->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, copy.Get(), 0, nullptr);
    if (SUCCEEDED(hr)) {
        hr = copy->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (FAILED(hr)) {
        return hr;
    }
    ScopedInterface<ICalendarConverter> converter;
    hr = CoCreateInstance(kCalendarConverterClass, nullptr, CLSCTX_INPROC_SERVER, kCalendarConverterIid,
                          reinterpret_cast<void **>(converter.Out()));
    if (FAILED(hr)) {
        ScopedInterface<IUnknown> server;
        hr = CoCreateInstance(kCalendarConverterClass, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                              IID_IUnknown, reinterpret_cast<void **>(server.Out()));
        if (SUCCEEDED(hr)) {
            OleRun(server.Get());
            hr = server->QueryInterface(kCalendarConverterIid, reinterpret_cast<void **>(converter.Out()));
        }
    }
    if (FAILED(hr) || !converter) {
        KVX_RPC_ERROR(function)(L"could not create the calendar converter: %x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    char *name = nullptr;
    hr = converter->ItemToIcal(copy.Get(), output, book.Get(), &name);
    if (name) {
        method = name;
        CoTaskMemFree(name);
    }
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"the calendar converter failed: %x", static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT MapiMessageWrapper::GetSmtpAddress(const wchar_t *addressType, const wchar_t *address, const SBinary *entryId,
                                           std::wstring &smtp)
{
    smtp.clear();
    if (addressType && _wcsicmp(addressType, L"SMTP") == 0) {
        smtp = address ? address : L"";
        return S_OK;
    }
    if (!addressType || _wcsicmp(addressType, L"EX") != 0) {
        return MAPI_E_NO_SUPPORT;
    }
    if (!entryId || !entryId->lpb || !m_support) {
        return 0x80040301;
    }
    ULONG type = 0;
    ScopedInterface<IMAPIProp> entry;
    HRESULT hr = m_support->OpenEntry(entryId->cb, reinterpret_cast<LPENTRYID>(entryId->lpb), nullptr, 0, &type,
                                      reinterpret_cast<IUnknown **>(entry.Out()));
    if (FAILED(hr)) {
        return hr;
    }
    if (!entry) {
        KVX_RPC_ERROR(kClass)(L"NULL recipient");
        return E_FAIL;
    }
    SPropValue *proxies = nullptr;
    hr = HrGetOneProp(entry.Get(), kPrEmsAbProxyAddresses, &proxies);
    ScopedBuffer<SPropValue> held(proxies);
    if (FAILED(hr) || !proxies) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    for (ULONG i = 0; i < proxies->Value.MVszW.cValues; ++i) {
        const wchar_t *proxy = proxies->Value.MVszW.lppszW[i];
        if (proxy && std::wcsncmp(proxy, L"SMTP:", 5) == 0) {
            smtp = proxy + 5;
            return S_OK;
        }
    }
    return MAPI_E_NOT_FOUND;
}

void MapiMessageWrapper::MakeMimePPMailbox(mimepp::Mailbox &mailbox, const wchar_t *displayName, const wchar_t *address)
{
    if (displayName && *displayName) {
        mailbox.setDisplayNameUtf8(FromWide(displayName).c_str());
    }
    const std::string ansi = address ? FromWide(address, CP_ACP) : std::string();
    const size_t at = ansi.find('@');
    if (at != std::string::npos) {
        mailbox.setLocalPart(ansi.substr(0, at).c_str());
        mailbox.setDomain(ansi.substr(at + 1).c_str());
    }
}

int MapiMessageWrapper::ToMime(mimepp::Message &mime, int nested)
{
    AddField(mime, "MIME-Version", "1.0 (generated by KVXXPRT32)");
    SetDate(mime);
    SetFrom(mime);
    SetSender(mime);
    SetRecipients(mime);
    SetReplyTo(mime);
    SetSubject(mime);
    SetConversation(mime);
    SetXPriority(mime);
    SetBodyAndAttachments(mime, nested);
    mime.assemble();
    return 0;
}

void MapiMessageWrapper::SetDate(mimepp::Message &mime)
{
    const SPropValue *value = Prop(kSubmitTime, PR_CLIENT_SUBMIT_TIME);
    if (value && !(value->Value.ft.dwLowDateTime == 0xFFFFFFFF && value->Value.ft.dwHighDateTime == 0xFFFFFFFF)) {
        AddField(mime, "Date", FromWide(DateString(), CP_ACP));
    }
}

void MapiMessageWrapper::SetFrom(mimepp::Message &mime)
{
    const SPropValue *name = Prop(kRepName, PR_SENT_REPRESENTING_NAME_W);
    const SPropValue *type = Prop(kRepType, PR_SENT_REPRESENTING_ADDRTYPE_W);
    const SPropValue *address = Prop(kRepAddress, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W);
    const SPropValue *entryId = Prop(kRepEntryId, PR_SENT_REPRESENTING_ENTRYID);
    if (!name && !address) {
        return;
    }
    std::wstring smtp;
    GetSmtpAddress(type ? type->Value.lpszW : nullptr, address ? address->Value.lpszW : nullptr,
                   entryId ? &entryId->Value.bin : nullptr, smtp);
    auto mailbox = std::make_unique<mimepp::Mailbox>();
    MakeMimePPMailbox(*mailbox, name ? name->Value.lpszW : nullptr, smtp.c_str());
    mime.headers().from().addMailbox(std::move(mailbox));
}

void MapiMessageWrapper::SetSender(mimepp::Message &mime)
{
    const SPropValue *senderId = Prop(kSenderEntryId, PR_SENDER_ENTRYID);
    const SPropValue *representedId = Prop(kRepEntryId, PR_SENT_REPRESENTING_ENTRYID);
    if (!senderId || !representedId || !m_support) {
        return;
    }
    ULONG same = FALSE;
    if (FAILED(m_support->CompareEntryIDs(senderId->Value.bin.cb, reinterpret_cast<LPENTRYID>(senderId->Value.bin.lpb),
                                          representedId->Value.bin.cb,
                                          reinterpret_cast<LPENTRYID>(representedId->Value.bin.lpb), 0, &same)) ||
        same) {
        return;
    }
    const SPropValue *name = Prop(kSenderName, PR_SENDER_NAME_W);
    const SPropValue *type = Prop(kSenderType, PR_SENDER_ADDRTYPE_W);
    const SPropValue *address = Prop(kSenderAddress, PR_SENDER_EMAIL_ADDRESS_W);
    std::wstring smtp;
    if (FAILED(GetSmtpAddress(type ? type->Value.lpszW : nullptr, address ? address->Value.lpszW : nullptr,
                              &senderId->Value.bin, smtp))) {
        return;
    }
    MakeMimePPMailbox(mime.headers().sender(), name ? name->Value.lpszW : nullptr, smtp.c_str());
}

void MapiMessageWrapper::SetRecipients(mimepp::Message &mime)
{
    for (ULONG i = 0; m_recipients && i < m_recipients->cRows; ++i) {
        const SRow &row = m_recipients->aRow[i];
        auto value = [&](ULONG index, ULONG tag) -> const SPropValue * {
            return index < row.cValues && row.lpProps[index].ulPropTag == tag ? &row.lpProps[index] : nullptr;
        };
        const SPropValue *name = value(0, PR_DISPLAY_NAME_W);
        const SPropValue *entryId = value(1, PR_ENTRYID);
        const SPropValue *type = value(2, PR_ADDRTYPE_W);
        const SPropValue *address = value(3, PR_EMAIL_ADDRESS_W);
        const SPropValue *kind = value(4, PR_RECIPIENT_TYPE);
        if (!entryId || !type || !address || !kind) {
            continue;
        }
        mimepp::AddressList *list = kind->Value.l == MAPI_TO   ? &mime.headers().to()
                                    : kind->Value.l == MAPI_CC ? &mime.headers().cc()
                                    : kind->Value.l == MAPI_BCC ? &mime.headers().bcc()
                                                                : nullptr;
        if (!list) {
            continue;
        }
        std::wstring smtp;
        GetSmtpAddress(type->Value.lpszW, address->Value.lpszW, &entryId->Value.bin, smtp);
        auto mailbox = std::make_unique<mimepp::Mailbox>();
        MakeMimePPMailbox(*mailbox, name ? name->Value.lpszW : nullptr, smtp.c_str());
        list->addAddress(std::move(mailbox));
    }
}

void MapiMessageWrapper::SetReplyTo(mimepp::Message &mime)
{
    const SPropValue *names = Prop(kReplyNames, PR_REPLY_RECIPIENT_NAMES_W);
    const SPropValue *entries = Prop(kReplyEntries, PR_REPLY_RECIPIENT_ENTRIES);
    if (!names || !entries || !m_support || entries->Value.bin.cb < 8) {
        return;
    }
    const BYTE *list = entries->Value.bin.lpb;
    ULONG count = 0;
    ULONG bytes = 0;
    std::memcpy(&count, list, 4);
    std::memcpy(&bytes, list + 4, 4);
    // The walk stays within the list's byte count and the value itself.
    const size_t end = 8 + std::min<size_t>(bytes, entries->Value.bin.cb - 8);
    size_t at = 8;
    for (ULONG i = 0; i < count && at + 4 <= end; ++i) {
        ULONG size = 0;
        std::memcpy(&size, list + at, 4);
        if (size > end - at - 4) {
            break;
        }
        const BYTE *id = list + at + 4;
        at += (4 + size + 3) & ~static_cast<size_t>(3);
        ULONG type = 0;
        ScopedInterface<IMAPIProp> entry;
        if (FAILED(m_support->OpenEntry(size, reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(id)), nullptr, 0, &type,
                                        reinterpret_cast<IUnknown **>(entry.Out()))) ||
            !entry) {
            continue;
        }
        ULONG read = 0;
        SPropValue *values = nullptr;
        const HRESULT hr = entry->GetProps(reinterpret_cast<SPropTagArray *>(const_cast<ULONG *>(kReplyToPropTags)),
                                           MAPI_UNICODE, &read, &values);
        ScopedBuffer<SPropValue> held(values);
        if (hr != S_OK || read != 4) {
            continue;
        }
        std::wstring smtp;
        SBinary entryId = values[1].Value.bin;
        GetSmtpAddress(values[2].Value.lpszW, values[3].Value.lpszW, &entryId, smtp);
        auto mailbox = std::make_unique<mimepp::Mailbox>();
        MakeMimePPMailbox(*mailbox, values[0].Value.lpszW, smtp.c_str());
        mime.headers().replyTo().addAddress(std::move(mailbox));
    }
}

void MapiMessageWrapper::SetSubject(mimepp::Message &mime)
{
    const wchar_t *subject = Subject();
    if (subject && *subject) {
        AddField(mime, "Subject", EncodedHeaderText(subject, CodePageId()));
    }
}

void MapiMessageWrapper::SetConversation(mimepp::Message &mime)
{
    const SPropValue *topic = Prop(kTopic, kPrConversationTopicW);
    if (topic && topic->Value.lpszW && *topic->Value.lpszW) {
        AddField(mime, "Thread-Topic", EncodedHeaderText(topic->Value.lpszW, CodePageId()));
    }
    if (const SPropValue *index = Prop(kIndex, kPrConversationIndex)) {
        mimepp::Base64Encoder encoder;
        encoder.setMaxLineLen(0);
        encoder.setSuppressFinalNewline(true);
        AddField(mime, "Thread-Index",
                 encoder.encode(mimepp::String(reinterpret_cast<const char *>(index->Value.bin.lpb), index->Value.bin.cb))
                     .c_str());
    }
}

void MapiMessageWrapper::SetXPriority(mimepp::Message &mime)
{
    const SPropValue *importance = Prop(kImportance, PR_IMPORTANCE);
    if (!importance) {
        return;
    }
    const char *priority = importance->Value.l == IMPORTANCE_LOW      ? "5"
                           : importance->Value.l == IMPORTANCE_NORMAL ? "3"
                           : importance->Value.l == IMPORTANCE_HIGH   ? "1"
                                                                      : nullptr;
    if (priority) {
        AddField(mime, "X-Priority", priority);
    }
}

void MapiMessageWrapper::AddBodyToPart(mimepp::Entity &part, const char *type, const std::string &charset,
                                       const std::string &body)
{
    const std::string contentType = std::string(type) + "; charset=" + charset + ";";
    part.headers().addField(std::make_unique<mimepp::Field>("Content-Type", contentType.c_str()));
    mimepp::String encoded;
    const char *encoding = "Quoted-printable";
    if (Util::CharsetUtil::FindEncoding(type) == Util::MIME_ENCODING_QP) {
        try {
            Util::CharsetUtil::EncodeBody(Util::MIME_ENCODING_QP, mimepp::String(body.data(), body.size()), encoded);
        } catch (const std::exception &) {
            encoding = "Base64";
        }
    } else {
        encoding = "Base64";
    }
    if (std::strcmp(encoding, "Base64") == 0) {
        Util::CharsetUtil::EncodeBody(Util::MIME_ENCODING_BASE64, mimepp::String(body.data(), body.size()), encoded);
    }
    part.headers().addField(std::make_unique<mimepp::Field>("Content-Transfer-Encoding", encoding));
    part.body().setString(encoded);
}

void MapiMessageWrapper::AddCalBodyToPart(mimepp::Entity &part, const std::string &charset, const std::string &method,
                                          const std::string &body)
{
    const std::string contentType = "text/calendar; charset=" + charset + "; method=" + method + "; name=meeting.ics";
    part.headers().addField(std::make_unique<mimepp::Field>("Content-Type", contentType.c_str()));
    part.headers().addField(std::make_unique<mimepp::Field>("Content-Transfer-Encoding", "8bit"));
    part.body().setString(mimepp::String(body.data(), body.size()));
}

void MapiMessageWrapper::SetBodyAndAttachments(mimepp::Message &mime, int nested)
{
    std::string plain, html, calendar, method;
    const bool hasPlain = SUCCEEDED(TextBodyInCodePage(plain));
    const bool hasHtml = SUCCEEDED(HtmlBody(html));
    const bool hasCalendar = SUCCEEDED(CalBody(calendar, method)) && !calendar.empty();
    const std::string charset = Charset();

    mimepp::Entity *container = &mime;
    mimepp::BodyPart *first = nullptr;
    if (HasAttach()) {
        mimepp::MediaType &type = mime.headers().contentType();
        type.setType("multipart");
        type.setSubtype("mixed");
        type.createBoundary();
        auto part = std::make_unique<mimepp::BodyPart>();
        first = part.get();
        mime.body().addBodyPart(std::move(part));
        container = first;
    }
    const int bodies = (hasPlain ? 1 : 0) + (hasHtml ? 1 : 0) + (hasCalendar ? 1 : 0);
    if (bodies < 2) {
        if (hasCalendar) {
            AddCalBodyToPart(*container, charset, method, calendar);
        } else if (hasHtml) {
            AddBodyToPart(*container, "text/html", charset, html);
        } else {
            // A message without bodies gets an empty text.
            AddBodyToPart(*container, "text/plain", charset, plain);
        }
    } else {
        mimepp::MediaType &type = container->headers().contentType();
        type.setType("multipart");
        type.setSubtype("alternative");
        type.createBoundary();
        if (hasPlain) {
            auto part = std::make_unique<mimepp::BodyPart>();
            AddBodyToPart(*part, "text/plain", charset, plain);
            container->body().addBodyPart(std::move(part));
        }
        if (hasHtml) {
            auto part = std::make_unique<mimepp::BodyPart>();
            AddBodyToPart(*part, "text/html", charset, html);
            container->body().addBodyPart(std::move(part));
        }
        if (hasCalendar) {
            auto part = std::make_unique<mimepp::BodyPart>();
            AddCalBodyToPart(*part, charset, method, calendar);
            container->body().addBodyPart(std::move(part));
        }
    }
    if (HasAttach()) {
        SetAttachments(mime, nested);
    }
}

void MapiMessageWrapper::SetAttachments(mimepp::Message &mime, int nested)
{
    const wchar_t *function = L"MapiMessageWrapper::SetAttachments";
    ScopedInterface<IMAPITable> table;
    if (FAILED(m_message->GetAttachmentTable(MAPI_UNICODE, table.Out())) || !table) {
        KVX_RPC_ERROR(function)(L"ULL attachment table");
        return;
    }
    SizedSPropTagArray(2, columns) = {2, {PR_ATTACH_NUM, PR_ATTACH_SIZE}};
    SRowSet *rows = nullptr;
    if (FAILED(HrQueryAllRows(table.Get(), reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0, &rows))) {
        return;
    }
    const std::string charset = Charset();
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
        if (rows->aRow[i].lpProps[0].ulPropTag != PR_ATTACH_NUM) {
            continue;
        }
        ScopedInterface<IAttach> attach;
        if (FAILED(m_message->OpenAttach(rows->aRow[i].lpProps[0].Value.l, nullptr, 0, attach.Out())) || !attach) {
            continue;
        }
        AttachToMime part(attach.Get(), charset.c_str(), nested, m_support);
        if (SUCCEEDED(part.InitAttachToMime())) {
            mime.body().addBodyPart(std::unique_ptr<mimepp::BodyPart>(part.ToMimePart()));
        }
    }
    Mapi::Memory::FreeRows(rows);
}

MapiToMimeConverter::MapiToMimeConverter(mimepp::Message &mime, IMimeConvertSupport *support)
    : m_wrapper(support), m_mime(mime)
{
}

MapiToMimeConverter::~MapiToMimeConverter() = default;

HRESULT MapiToMimeConverter::Convert(IMessage *message)
{
    const HRESULT hr = m_wrapper.Initialize(message);
    if (SUCCEEDED(hr)) {
        m_wrapper.ToMime(m_mime, 0);
    }
    return hr;
}

}  // namespace Korvex::Mail
