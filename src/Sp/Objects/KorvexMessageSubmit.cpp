// The message object's submission: the spooler's way (loosely coupled), or straight to the
// transport provider KVXXPRT32 with the spooler's after-send work done here (tightly coupled), with
// the spooler as the fall-back of every failure on the direct way; and the BES edition's meeting
// sequence numbers.
#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "Context/OutlookOfflineState.h"
#include "Context/StoreContextManager.h"
#include "Diagnostics/ErrorText.h"
#include "Environment/ProcessIdentity.h"
#include "Logging/CLogBlock.h"
#include "Mapi/Appt.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Mapi/PrimaryStore.h"
#include "Objects/KorvexMessage.h"
#include "Objects/MessageProps.h"
#include "Objects/ObjectLog.h"
#include "Provider/KorvexMsgStore.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Sync/CStoreSearchBase.h"

namespace Korvex::Store {

using Mapi::NamedProps;
using MessageProps::ReadOne;
using Util::ScopedBuffer;
using Util::ScopedInterface;

namespace {

constexpr const wchar_t *kSubmitSource = L"src\\Sp\\Objects\\KorvexMessageSubmit.cpp";

#define KVX_SUBMIT_NAME(Method) L"Korvex::Store::KorvexMessage::" #Method

// PR_MESSAGE_FLAGS before a loosely coupled submission, and before a direct one or the spooler
// after a failed direct attempt.
constexpr LONG kLooselyCoupledFlags = MSGFLAG_SUBMIT | MSGFLAG_UNSENT | MSGFLAG_FROMME;  // 0x2C
constexpr LONG kDirectFlags = MSGFLAG_READ | MSGFLAG_FROMME;                            // 0x21
// The transport's logon: Unicode, no inbound mail, no dialog.
constexpr ULONG kTransportLogonFlags = MAPI_UNICODE | LOGON_NO_INBOUND | LOGON_NO_DIALOG;
constexpr wchar_t kMeetingClassPrefix[] = L"ipm.schedule.meeting";
constexpr size_t kMeetingClassPrefixLength = std::size(kMeetingClassPrefix) - 1;
constexpr wchar_t kTransportModule[] = L"\\KVXXPRT32.DLL";

using GetExplorerCountFn = HRESULT(WINAPI *)(long *count);

TraceVarArgs Error(const wchar_t *function, int line) { return ObjectLog::Error(kSubmitSource, function, line); }

bool IsMeetingClass(const SPropValue *messageClass)
{
    return messageClass && messageClass->Value.lpszW &&
           _wcsnicmp(messageClass->Value.lpszW, kMeetingClassPrefix, kMeetingClassPrefixLength) == 0;
}

std::wstring ErrorName(HRESULT hr)
{
    wchar_t *text = ::MapiErrorToString(hr);
    std::wstring name = text ? text : L"";
    delete[] text;
    return name;
}

// The logon and the transport's module of one direct submission, let go in that order.
struct TransportHold {
    IXPLogon *logon = nullptr;
    HMODULE module = nullptr;
    ~TransportHold()
    {
        if (logon) {
            logon->Release();
        }
        if (module) {
            FreeLibrary(module);
        }
    }
};

// The folder of the module this code lives in, with its last backslash; empty when unknown.
std::wstring OwnModuleFolder()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&OwnModuleFolder), &self)) {
        return {};
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// A folder of the store, opened through the store object (with its best access).
HRESULT OpenStoreFolder(KorvexMsgStore *store, const SBinary &entryId, ScopedInterface<IMAPIFolder> &folder)
{
    ULONG type = 0;
    IUnknown *opened = nullptr;
    HRESULT hr = store ? store->OpenEntry(entryId.cb, reinterpret_cast<LPENTRYID>(entryId.lpb), &IID_IMAPIFolder,
                                          MAPI_BEST_ACCESS, &type, &opened)
                       : MAPI_E_INVALID_OBJECT;
    folder.Attach(static_cast<IMAPIFolder *>(opened));
    if (SUCCEEDED(hr) && (!opened || type != MAPI_FOLDER)) {
        folder.Reset();
        hr = opened ? MAPI_E_INVALID_ENTRYID : MAPI_E_NOT_FOUND;
    }
    return hr;
}

HRESULT SetLong(IMAPIProp *object, ULONG tag, LONG value)
{
    SPropValue prop{};
    prop.ulPropTag = tag;
    prop.Value.l = value;
    return HrSetOneProp(object, &prop);
}

// A sequence number read from an item, or -1 when it has none.
LONG SequenceOf(IMAPIProp *object, ULONG tag)
{
    ScopedBuffer<SPropValue> held;
    const SPropValue *value = ReadOne(object, tag, 0, held);
    return value && value->ulPropTag == tag && value->Value.l >= 0 ? value->Value.l : -1;
}

}  // namespace

STDMETHODIMP KorvexMessage::SubmitMessage(ULONG ulFlags)
{
    const wchar_t *function = KVX_SUBMIT_NAME(SubmitMessage);
    ObjectLog::ApiBlock block(function, IdText());
    if (!m_pInner) {
        return MAPI_E_INVALID_OBJECT;
    }
    ScopedInterface<IStoreContext> context;
    if (!m_pStore || !g_StoreContextManager.GetContextForStore(m_pStore->ContextKey(), context.Out(), 0) || !context) {
        Error(function, __LINE__)(L"Failed to find context for store");
        return E_FAIL;
    }
    ScopedBuffer<SPropValue> heldClass;
    ScopedBuffer<SPropValue> heldMark;
    const SPropValue *messageClass = ReadOne(m_pInner, PR_MESSAGE_CLASS_W, MAPI_UNICODE, heldClass);
    const ULONG markTag = Tag(NamedProps::PR_KORVEX_PROP_8013, PT_BOOLEAN);
    const SPropValue *mark = m_pNamedProps ? ReadOne(m_pInner, markTag, MAPI_UNICODE, heldMark) : nullptr;
    if (messageClass && mark && mark->ulPropTag == markTag && mark->Value.b && !IsMeetingClass(messageClass)) {
        ObjectLog::Comment()(L" Sending meeting workflow is disabled.");
        return E_ACCESSDENIED;
    }
    if (!context->DoWeNeedToSubmitThisMessage(m_pInner)) {
        ObjectLog::Comment()(L"Non-Korvex send account - SubmitMessage() will return early.");
        return m_pInner->SubmitMessage(ulFlags);
    }
    if (!ShouldSubmitTightlyCoupled()) {
        ObjectLog::Comment()(L"ShouldSubmitTightlyCoupled() returned FALSE -> loosely coupled message submission.");
        HRESULT hr = SetLong(this, PR_MESSAGE_FLAGS, kLooselyCoupledFlags);
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"could not set the message flags, hr: %x", static_cast<unsigned>(hr));
        }
        RepairSentMailEntryId();
        hr = Mapi::WrapSaveChanges(this, KEEP_OPEN_READWRITE, FALSE);
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"could not save the message before its submission, hr: %x",
                                      static_cast<unsigned>(hr));
        }
        return m_pInner->SubmitMessage(ulFlags);
    }
    ObjectLog::Comment()(L"ShouldSubmitTightlyCoupled() returned TRUE -> calling XPLogon::SubmitMessage() directly "
                         L"(tightly coupled message submission).");
    const Util::MessagingAppType app = Util::GetApplicationType();
    if (Mapi::IsBESKVX() && (app == Util::AppTypeCalHelper || app == Util::AppTypeBlackBerryAgent) &&
        IsMeetingClass(messageClass)) {
        const HRESULT hr = SetSequenceNumber(m_pInner, context.Get());
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"Failed to set meeting request/response sequence number : 0x%x",
                                      static_cast<unsigned>(hr));
        }
    }
    TransportHold transport;
    HRESULT hr = GetTransportLogon(context.Get(), &transport.logon, &transport.module);
    if (FAILED(hr)) {
        ObjectLog::Comment()(L"GetTransportLogon failed with error %s. Reverting to sending through the spooler",
                             ErrorName(hr).c_str());
    } else {
        std::wstring profile;
        context->GetProfileName(profile);
        hr = PrepareDirectSubmission(profile);
        if (SUCCEEDED(hr)) {
            ULONG reference = 0;
            ULONG returned = 0;
            hr = transport.logon->SubmitMessage(0, m_pInner, &reference, &returned);
        }
        if (SUCCEEDED(hr)) {
            return PostSubmitMessage();
        }
        ObjectLog::Comment()(L"IXPLogon::SubmitMessage failed with error %s. Reverting to sending through the spooler",
                             ErrorName(hr).c_str());
    }
    hr = SetLong(this, PR_MESSAGE_FLAGS, kDirectFlags);
    if (SUCCEEDED(hr)) {
        hr = Mapi::WrapSaveChanges(this, KEEP_OPEN_READWRITE, FALSE);
    }
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not prepare the message for the spooler, hr: %x", static_cast<unsigned>(hr));
    }
    return m_pInner->SubmitMessage(ulFlags);
}

// A PR_SENTMAIL_ENTRYID the store cannot open names the store's own Sent Items instead.
void KorvexMessage::RepairSentMailEntryId()
{
    ScopedBuffer<SPropValue> heldSent;
    const SPropValue *sent = ReadOne(m_pInner, PR_SENTMAIL_ENTRYID, 0, heldSent);
    if (!sent || !sent->Value.bin.cb || !m_pStore) {
        return;
    }
    ULONG type = 0;
    IUnknown *opened = nullptr;
    const HRESULT hr = m_pStore->OpenEntry(sent->Value.bin.cb, reinterpret_cast<LPENTRYID>(sent->Value.bin.lpb),
                                           nullptr, MAPI_BEST_ACCESS, &type, &opened);
    ScopedInterface<IUnknown> held(opened);
    if (SUCCEEDED(hr) && opened) {
        return;
    }
    ScopedBuffer<SPropValue> heldOwn;
    SPropValue *own = ReadOne(InnerStore(), PR_IPM_SENTMAIL_ENTRYID, 0, heldOwn);
    if (!own || !own->Value.bin.cb) {
        return;
    }
    own->ulPropTag = PR_SENTMAIL_ENTRYID;
    ObjectLog::Comment()(L"The Sent Items folder the message names cannot be opened (0x%x); naming the store's own",
                         static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
    const HRESULT written = HrSetOneProp(this, own);
    if (FAILED(written)) {
        Error(KVX_SUBMIT_NAME(SubmitMessage), __LINE__)(L"could not name the store's Sent Items, hr: %x",
                                                         static_cast<unsigned>(written));
    }
}

// Before the transport gets it: the recipients expanded, the submit time and the flags, saved.
HRESULT KorvexMessage::PrepareDirectSubmission(const std::wstring &profile)
{
    const wchar_t *function = KVX_SUBMIT_NAME(SubmitMessage);
    if (IMAPISupport *support = Rpc::UserSession::GetSupportObject(profile.c_str())) {
        ULONG flags = 0;
        const HRESULT expanded = support->ExpandRecips(m_pInner, &flags);
        if (SUCCEEDED(expanded)) {
            ObjectLog::Comment()(L"ExpandRecips returned ulFlags=%d", static_cast<int>(flags));
        } else {
            Error(function, __LINE__)(L"ExpandRecips failed - hr = 0x%x.", static_cast<unsigned>(expanded));
        }
    } else {
        Error(function, __LINE__)(L"Couldn't obtain support object to call ExpandRecips() - hr = 0x%x.",
                                  static_cast<unsigned>(E_FAIL));
    }
    SPropValue values[2] = {};
    values[0].ulPropTag = PR_CLIENT_SUBMIT_TIME;
    GetSystemTimeAsFileTime(&values[0].Value.ft);
    values[1].ulPropTag = PR_MESSAGE_FLAGS;
    values[1].Value.l = kDirectFlags;
    HRESULT hr = SetProps(2, values, nullptr);
    if (SUCCEEDED(hr)) {
        hr = Mapi::WrapSaveChanges(this, KEEP_OPEN_READWRITE, FALSE);
    }
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not save the message before its direct submission, hr: %x",
                                  static_cast<unsigned>(hr));
    }
    return hr;
}

bool KorvexMessage::ShouldSubmitTightlyCoupled()
{
    if (Util::GetApplicationType() != Util::AppTypeOutlook) {
        return true;
    }
    // Only the add-in the client loaded from its registered path counts.
    const wchar_t *path = Mapi::GetKVXAddinPath();
    HMODULE addin = path && *path ? GetModuleHandleW(path) : nullptr;
    if (!addin) {
        return false;
    }
    const auto count = reinterpret_cast<GetExplorerCountFn>(reinterpret_cast<void *>(GetProcAddress(addin, "GetExplorerCount")));
    long explorers = 0;
    if (!count || FAILED(count(&explorers))) {
        return false;
    }
    ObjectLog::Comment()(L"GetExplorerCount() returned %d", static_cast<int>(explorers));
    return explorers < 1;
}

HRESULT KorvexMessage::GetTransportLogon(IStoreContext *context, IXPLogon **logon, HMODULE *module)
{
    const wchar_t *function = KVX_SUBMIT_NAME(GetTransportLogon);
    CLogBlock block(Util::LogBits::AreaMAPI, Util::LogBits::FnInternal, function, std::wstring());
    if (!context) {
        return E_INVALIDARG;
    }
    if (!logon || !module) {
        return E_POINTER;
    }
    *logon = nullptr;
    *module = nullptr;
    std::wstring profile;
    context->GetProfileName(profile);
    if (IsOutlookOffline(profile.c_str())) {
        ObjectLog::Comment()(L"Outlook is not online. Not submitting the message at this time");
        return E_FAIL;
    }
    const std::wstring folder = OwnModuleFolder();
    if (folder.empty()) {
        Error(function, __LINE__)(L"could not find the store provider's folder");
        return E_FAIL;
    }
    const std::wstring path = folder + kTransportModule;
    HMODULE loaded = LoadLibraryW(path.c_str());
    if (!loaded) {
        const DWORD error = ::GetLastError();
        Error(function, __LINE__)(L"could not load %s, error %u", path.c_str(), static_cast<unsigned>(error));
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    *module = loaded;
    const auto init = reinterpret_cast<XPPROVIDERINIT *>(reinterpret_cast<void *>(GetProcAddress(loaded, "XPProviderInit")));
    if (!init) {
        Error(function, __LINE__)(L"XPProviderInit not found in %s", path.c_str());
        return E_FAIL;
    }
    IMalloc *malloc = nullptr;
    HRESULT hr = CoGetMalloc(MEMCTX_TASK, &malloc);
    ScopedInterface<IMalloc> heldMalloc(malloc);
    if (FAILED(hr) || !malloc) {
        Error(function, __LINE__)(L" error - could not create the memory allocator object pointer, hr: %x",
                                  static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    ULONG version = 0;
    IXPProvider *provider = nullptr;
    hr = init(loaded, malloc, Mapi::Memory::GetAllocateBuffer(), Mapi::Memory::GetAllocateMore(),
              Mapi::Memory::GetFreeBuffer(), 0, CURRENT_SPI_VERSION, &version, &provider);
    ScopedInterface<IXPProvider> heldProvider(provider);
    if (FAILED(hr) || !provider) {
        Error(function, __LINE__)(L"XPProviderInit failed, hr: %x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(profile.c_str());
    if (!support) {
        Error(function, __LINE__)(L"Failed to get support object");
        return E_FAIL;
    }
    ULONG flags = kTransportLogonFlags;
    LPMAPIERROR error = nullptr;
    IXPLogon *made = nullptr;
    hr = provider->TransportLogon(support, 0, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(profile.c_str())), &flags,
                                  &error, &made);
    Mapi::Memory::FreeBuffer(error);
    if (FAILED(hr) || !made) {
        if (made) {
            made->Release();
        }
        Error(function, __LINE__)(L"TransportLogon failed, hr: %x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    *logon = made;
    return hr;
}

HRESULT KorvexMessage::PostSubmitMessage()
{
    const wchar_t *function = KVX_SUBMIT_NAME(PostSubmitMessage);
    CLogBlock block(Util::LogBits::AreaMAPI, Util::LogBits::FnInternal, function, IdText());
    SizedSPropTagArray(4, tags) = {4, {PR_ENTRYID, PR_SENTMAIL_ENTRYID, PR_PARENT_ENTRYID, PR_DELETE_AFTER_SUBMIT}};
    ULONG count = 0;
    SPropValue *raw = nullptr;
    HRESULT hr = m_pInner->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &raw);
    ScopedBuffer<SPropValue> values(raw);
    if (FAILED(hr) || !raw || count != 4 || raw[0].ulPropTag != PR_ENTRYID || raw[2].ulPropTag != PR_PARENT_ENTRYID) {
        Error(function, __LINE__)(L" Failed to read entry ids from message");
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    SBinary self = raw[0].Value.bin;
    const SBinary parentId = raw[2].Value.bin;
    const SPropValue *sentMail = raw[1].ulPropTag == PR_SENTMAIL_ENTRYID ? &raw[1] : nullptr;
    const bool deleteAfter = raw[3].ulPropTag == PR_DELETE_AFTER_SUBMIT && raw[3].Value.b;

    ScopedInterface<IMAPIFolder> parent;
    hr = OpenStoreFolder(m_pStore, parentId, parent);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L" Failed to open current folder. Error 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    ENTRYLIST original{1, &self};
    if (deleteAfter) {
        hr = parent->DeleteMessages(&original, 0, nullptr, 0);
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"could not delete the submitted message. Error 0x%x", static_cast<unsigned>(hr));
        }
        return hr;
    }
    if (!sentMail) {
        return S_OK;
    }
    ScopedInterface<IMAPIFolder> sentItems;
    hr = OpenStoreFolder(m_pStore, sentMail->Value.bin, sentItems);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L" Failed to open Sent items folder. Error 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    IMessage *created = nullptr;
    hr = sentItems->CreateMessage(&IID_IMessage, 0, &created);
    ScopedInterface<IMessage> copy(created);
    if (FAILED(hr) || !created) {
        Error(function, __LINE__)(L"CreateMessage in sent items failed with error 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, created, 0, nullptr);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"CopyTo failed from message to sent items message. Error 0x%x",
                                  static_cast<unsigned>(hr));
        return hr;
    }
    // The original goes only once its copy is whole: a copy that cannot be flagged or saved leaves
    // the message where it was.
    hr = SetLong(created, PR_MESSAGE_FLAGS, kDirectFlags);
    if (SUCCEEDED(hr)) {
        hr = created->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not save the Sent Items copy. Error 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    hr = parent->DeleteMessages(&original, 0, nullptr, 0);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not delete the submitted message. Error 0x%x", static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT KorvexMessage::SetSequenceNumber(IMessage *message, IStoreContext *context)
{
    const wchar_t *function = KVX_SUBMIT_NAME(SetSequenceNumber);
    CLogBlock block(Util::LogBits::AreaMAPI, Util::LogBits::FnInternal, function, IdText());
    if (!m_pNamedProps) {
        Error(function, __LINE__)(L"Failed to init named props for store");
        return E_FAIL;
    }
    const ULONG cleanTag = Tag(NamedProps::PidLidCleanGlobalObjectId, PT_BINARY);
    const ULONG globalTag = Tag(NamedProps::PidLidGlobalObjectId, PT_BINARY);
    const ULONG sequenceTag = Tag(NamedProps::PidLidAppointmentSequence, PT_LONG);
    const ULONG lastTag = Tag(NamedProps::PidLidAppointmentLastSequence, PT_LONG);
    HRESULT hr = S_OK;
    auto failed = [&](HRESULT result) {
        Error(function, __LINE__)(L"Returning 0x%x", static_cast<unsigned>(result));
        return result;
    };
    if (!message || !context) {
        return failed(E_INVALIDARG);
    }
    SizedSPropTagArray(2, ids) = {2, {cleanTag, globalTag}};
    ULONG count = 0;
    SPropValue *raw = nullptr;
    hr = message->GetProps(reinterpret_cast<LPSPropTagArray>(&ids), 0, &count, &raw);
    ScopedBuffer<SPropValue> values(raw);
    if (FAILED(hr)) {
        return failed(hr);
    }
    if (!raw || count != 2 || raw[0].ulPropTag != cleanTag || raw[1].ulPropTag != globalTag) {
        return failed(MAPI_E_NOT_FOUND);
    }
    // The calendar item carries the series' id, which is the clean id of the message; the date of
    // an occurrence is in the message's global id.
    ScopedInterface<IMessage> item;
    hr = GetAppointment(context, &raw[0], item.Out());
    if (FAILED(hr) || !item) {
        return failed(FAILED(hr) ? hr : MAPI_E_NOT_FOUND);
    }
    const SBinary &clean = raw[0].Value.bin;
    const SBinary &global = raw[1].Value.bin;
    const bool series = clean.cb == global.cb && std::memcmp(clean.lpb, global.lpb, clean.cb) == 0;
    const LONG itemSequence = SequenceOf(item.Get(), sequenceTag);
    const LONG itemLast = SequenceOf(item.Get(), lastTag);
    LONG sequence = 0;
    if (series) {
        sequence = itemSequence < 0 ? 0 : std::max(itemSequence, itemLast) + 1;
        SPropValue both[2] = {};
        both[0].ulPropTag = sequenceTag;
        both[0].Value.l = sequence;
        both[1].ulPropTag = lastTag;
        both[1].Value.l = sequence;
        hr = item->SetProps(2, both, nullptr);
        if (SUCCEEDED(hr)) {
            hr = item->SaveChanges(KEEP_OPEN_READWRITE);
        }
    } else {
        ScopedInterface<IMessage> exception;
        ScopedInterface<IAttach> attachment;
        hr = Mapi::Appt::GetExceptionAppointment(item.Get(), &raw[1], exception.Out(), attachment.Out());
        if (FAILED(hr) || !exception) {
            return failed(FAILED(hr) ? hr : MAPI_E_NOT_FOUND);
        }
        const LONG exceptionSequence = SequenceOf(exception.Get(), sequenceTag);
        if (exceptionSequence < 0) {
            if (itemLast < 0) {
                return failed(MAPI_E_NOT_FOUND);
            }
            sequence = itemLast + 1;
        } else {
            sequence = std::max(exceptionSequence, itemLast) + 1;
        }
        hr = SetLong(exception.Get(), sequenceTag, sequence);
        if (SUCCEEDED(hr)) {
            hr = SetLong(item.Get(), lastTag, sequence);
        }
        if (SUCCEEDED(hr)) {
            hr = exception->SaveChanges(KEEP_OPEN_READWRITE);
        }
        if (SUCCEEDED(hr) && attachment) {
            hr = attachment->SaveChanges(KEEP_OPEN_READWRITE);
        }
        if (SUCCEEDED(hr)) {
            hr = item->SaveChanges(KEEP_OPEN_READWRITE);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = SetLong(message, sequenceTag, sequence);
    }
    return FAILED(hr) ? failed(hr) : hr;
}

HRESULT KorvexMessage::GetAppointment(IStoreContext *context, SPropValue *globalObjectId, IMessage **message)
{
    const wchar_t *function = KVX_SUBMIT_NAME(GetAppointment);
    if (!message) {
        return E_POINTER;
    }
    *message = nullptr;
    if (!context || !globalObjectId) {
        return E_INVALIDARG;
    }
    ScopedInterface<IMAPIFolder> calendar(
        context->GetSpecialFolders().GetSpecialFolder(MapiSpecialFolders::Calendar, nullptr, nullptr));
    if (!calendar) {
        Error(function, __LINE__)(L"Failed to get Calendar folder");
        return MAPI_E_NOT_FOUND;
    }
    HRESULT hr = Mapi::Appt::GetAppointment(calendar.Get(), globalObjectId, message);
    if (hr != MAPI_E_NOT_FOUND) {
        return hr;
    }
    Sync::CStoreSearchBase search(context->GetInnerStore());
    IUnknown *found = nullptr;
    hr = search.FindAppointment(globalObjectId, &found, false);
    ScopedInterface<IUnknown> held(found);
    if (FAILED(hr) || !found) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    return found->QueryInterface(IID_IMessage, reinterpret_cast<void **>(message));
}

}  // namespace Korvex::Store
