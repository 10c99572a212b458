#include "Provider/KorvexMailUser.h"

#include <mapicode.h>
#include <mapitags.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <vector>

#include "Diagnostics/MapiDump.h"
#include "Environment/OutlookEnvironment.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Provider/GalDirectory.h"
#include "Provider/LoggedRelease.h"
#include "Provider/WrapperComment.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store {

using namespace Util::LogBits;
using Wrappers::WrapperComment;

#define KVX_USER_NAME(Method) L"Korvex::Store::KorvexMailUser::" #Method

namespace {

const wchar_t kMailUserSource[] = L"src\\Sp\\Provider\\KorvexMailUser.cpp";
constexpr wchar_t kDelegateAddrType[] = L"KVMS";
constexpr wchar_t kDelegateHomeMdb[] = L"Korvex Delegate Folder Support";
constexpr unsigned char kOutlook2010 = 14;

volatile LONG g_nextSerial = 0;

TraceVarArgs UserError(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kMailUserSource, function, line, false);
}

bool AnyError(ULONG count, const SPropValue *values)
{
    for (ULONG i = 0; i < count; ++i) {
        if (PROP_TYPE(values[i].ulPropTag) == PT_ERROR) {
            return true;
        }
    }
    return false;
}

HRESULT Recompute(HRESULT hr, ULONG count, const SPropValue *values)
{
    return hr == MAPI_W_ERRORS_RETURNED && !AnyError(count, values) ? S_OK : hr;
}

// Sets value to tag with a copy of the text, wide or 8-bit by the tag's type, allocated on parent.
bool SetText(SPropValue &value, ULONG tag, const std::wstring &text, void *parent)
{
    if (PROP_TYPE(tag) == PT_UNICODE) {
        wchar_t *copy = nullptr;
        if (FAILED(Mapi::Memory::AllocateMore(static_cast<ULONG>((text.size() + 1) * sizeof(wchar_t)), parent,
                                              reinterpret_cast<void **>(&copy))) ||
            !copy) {
            return false;
        }
        std::wmemcpy(copy, text.c_str(), text.size() + 1);
        value.ulPropTag = tag;
        value.Value.lpszW = copy;
        return true;
    }
    const std::string narrow = NarrowText(text.c_str());
    char *copy = nullptr;
    if (FAILED(Mapi::Memory::AllocateMore(static_cast<ULONG>(narrow.size() + 1), parent,
                                          reinterpret_cast<void **>(&copy))) ||
        !copy) {
        return false;
    }
    std::memcpy(copy, narrow.c_str(), narrow.size() + 1);
    value.ulPropTag = CHANGE_PROP_TYPE(tag, PT_STRING8);
    value.Value.lpszA = copy;
    return true;
}

// The thread of Outlook's main window (0 without one), kept while the window lives: finding the
// window and asking for its thread are round trips to the window manager. Without a window it
// is looked for again at most once a second.
DWORD ClientWindowThread()
{
    struct Cache {
        Util::CriticalSection lock;
        HWND window = nullptr;
        DWORD thread = 0;
        DWORD lastLook = 0;
    };
    static Cache cache;
    Util::AutoCriticalSection guard(cache.lock);
    if (cache.window && IsWindow(cache.window)) {
        return cache.thread;
    }
    const DWORD now = GetTickCount();
    if (!cache.window && cache.lastLook != 0 && now - cache.lastLook < 1000) {
        return 0;
    }
    cache.window = Util::FindClientWindow();
    cache.thread = cache.window && IsWindow(cache.window) ? GetWindowThreadProcessId(cache.window, nullptr) : 0;
    if (!cache.thread) {
        cache.window = nullptr;
    }
    cache.lastLook = now ? now : 1;
    return cache.thread;
}

// Outlook's main window belongs to a thread other than the calling one.
bool CalledOffClientUiThread()
{
    const DWORD thread = ClientWindowThread();
    return thread != 0 && thread != GetCurrentThreadId();
}

// Read once: the registered Outlook does not change under a running process.
unsigned char OutlookMajorVersion()
{
    static std::atomic<int> s_major{-1};
    int major = s_major.load();
    if (major >= 0) {
        return static_cast<unsigned char>(major);
    }
    unsigned char registered = 0;
    unsigned char minor = 0;
    try {
        Util::GetOutlookVersion(registered, minor);
    } catch (...) {
        registered = 0;
    }
    s_major.store(registered);
    return registered;
}

}  // namespace

KorvexMailUser::KorvexMailUser(IMailUser *inner)
    : IMailUserWrapperImpl(inner), m_nSerial(static_cast<int>(InterlockedIncrement(&g_nextSerial)))
{
    wchar_t text[256];
    swprintf(text, 256, L"p:%p i:%p t:%-4X MailUser #%d", static_cast<void *>(static_cast<IMailUser *>(this)),
             static_cast<void *>(inner), static_cast<unsigned>(GetCurrentThreadId()), m_nSerial);
    SetIdText(text);
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_USER_NAME(KorvexMailUser), IdText());
}

KorvexMailUser::~KorvexMailUser()
{
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_USER_NAME(~KorvexMailUser), IdText());
}

HRESULT KorvexMailUser::Initialize()
{
    CLogBlock block(AreaMAPI, FnInternal, KVX_USER_NAME(Initialize), IdText());
    return S_OK;
}

STDMETHODIMP_(ULONG) KorvexMailUser::Release()
{
    return LoggedRelease(m_lRefCount, KVX_USER_NAME(Release), IdText(), [this] { return IMailUserWrapperImpl::Release(); });
}

std::wstring KorvexMailUser::LastErrorText()
{
    Util::AutoCriticalSection guard(m_csLastError);
    return m_lastError;
}

void KorvexMailUser::SetLastErrorText(const wchar_t *text)
{
    Util::AutoCriticalSection guard(m_csLastError);
    m_lastError = text ? text : L"";
}

STDMETHODIMP KorvexMailUser::GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_USER_NAME(GetLastError), IdText());
    HRESULT hr = m_pInner->GetLastError(hResult, ulFlags, lppMAPIError);
    if (FAILED(hr) || !lppMAPIError || *lppMAPIError) {
        return hr;
    }
    const std::wstring text = LastErrorText();
    if (text.empty()) {
        return hr;
    }
    MAPIERROR *error = nullptr;
    if (FAILED(Mapi::Memory::AllocateBuffer(sizeof(MAPIERROR), reinterpret_cast<void **>(&error))) || !error) {
        return hr;
    }
    std::memset(error, 0, sizeof(MAPIERROR));
    SPropValue holder{};
    if (!SetText(holder, (ulFlags & MAPI_UNICODE) ? PR_DISPLAY_NAME_W : PR_DISPLAY_NAME_A, text, error)) {
        Mapi::Memory::FreeBuffer(error);
        return hr;
    }
    error->lpszError = (ulFlags & MAPI_UNICODE) ? reinterpret_cast<LPTSTR>(holder.Value.lpszW)
                                                : reinterpret_cast<LPTSTR>(holder.Value.lpszA);
    *lppMAPIError = error;
    return hr;
}

STDMETHODIMP KorvexMailUser::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                      LPSPropValue *lppPropArray)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_USER_NAME(GetProps), IdText());
    ::DumpPropValues(MsgInfo, m_pInner, false);
    ::DumpPropTags(lpPropTagArray, Props);
    if (!lpPropTagArray) {
        return m_pInner->GetProps(nullptr, ulFlags, lpcValues, lppPropArray);
    }
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(Rpc::UserSession::GetGlobalProfileName());
    if (!support) {
        UserError(KVX_USER_NAME(GetProps), __LINE__)(L"GetSupportObject() failed.");
        return E_FAIL;
    }
    std::shared_ptr<const GalProfile> read;
    if (FAILED(ReadGalProfile(support, read))) {
        return E_FAIL;
    }
    const GalProfile &profile = *read;

    // The BES edition asks the inner object for neither directory name: a copy of the caller's
    // tags carries PR_NULL in their places.
    const bool bes = Mapi::IsBESKVX() != FALSE;
    std::vector<ULONG> copy;
    LPSPropTagArray asked = lpPropTagArray;
    int mdbAt = -1, mtaAt = -1;
    ULONG mdbTag = 0, mtaTag = 0;
    std::wstring mdb, mta;
    if (bes) {
        copy.assign(lpPropTagArray->aulPropTag, lpPropTagArray->aulPropTag + lpPropTagArray->cValues);
        copy.insert(copy.begin(), lpPropTagArray->cValues);
        asked = reinterpret_cast<LPSPropTagArray>(copy.data());
        for (ULONG i = 0; i < lpPropTagArray->cValues; ++i) {
            const ULONG tag = lpPropTagArray->aulPropTag[i];
            if (PROP_ID(tag) == kIdHomeMdb) {
                WrapperComment(AreaMAPI, Detailed)(L"preprocessing prop tags found PR_EMS_AB_HOME_MDB at index %d",
                                                   static_cast<int>(i));
                mdbAt = static_cast<int>(i);
                mdbTag = tag;
                asked->aulPropTag[i] = PR_NULL;
            } else if (PROP_ID(tag) == kIdHomeMta) {
                WrapperComment(AreaMAPI, Detailed)(L"preprocessing prop tags found PR_EMS_AB_HOME_MTA at index %d",
                                                   static_cast<int>(i));
                mtaAt = static_cast<int>(i);
                mtaTag = tag;
                asked->aulPropTag[i] = PR_NULL;
            }
        }
        WrapperComment(AreaMAPI, Detailed)(L"the mail server is %s", profile.server.c_str());
        mdb = HomeMdbName(profile.server);
        mta = HomeMtaName(profile.server);
        WrapperComment(AreaMAPI, Detailed)(L"MDB string is %s", mdb.c_str());
        WrapperComment(AreaMAPI, Detailed)(L"MTA string is %s", mta.c_str());
    }

    HRESULT hr = m_pInner->GetProps(asked, ulFlags, lpcValues, lppPropArray);
    if (FAILED(hr)) {
        UserError(KVX_USER_NAME(GetProps), __LINE__)(L"GetProps() failed. hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    if (!lpcValues || !lppPropArray || !*lppPropArray) {
        return hr;
    }
    // The address in Unicode: from the values when the caller asked for it so, else asked alone.
    std::wstring email;
    bool haveEmail = false;
    for (ULONG i = 0; i < *lpcValues && !haveEmail; ++i) {
        if ((*lppPropArray)[i].ulPropTag == PR_EMAIL_ADDRESS_W) {
            email = (*lppPropArray)[i].Value.lpszW ? (*lppPropArray)[i].Value.lpszW : L"";
            haveEmail = true;
        }
    }
    if (!haveEmail) {
        SizedSPropTagArray(1, emailTag) = {1, {PR_EMAIL_ADDRESS_W}};
        ULONG emailCount = 0;
        LPSPropValue rawEmail = nullptr;
        HRESULT emailHr =
            m_pInner->GetProps(reinterpret_cast<LPSPropTagArray>(&emailTag), MAPI_UNICODE, &emailCount, &rawEmail);
        Util::ScopedBuffer<SPropValue> emailValue(rawEmail);
        if (emailHr != S_OK || !rawEmail || emailCount < 1 || rawEmail[0].ulPropTag != PR_EMAIL_ADDRESS_W) {
            UserError(KVX_USER_NAME(GetProps), __LINE__)(L"Failed to get user email address info. Error 0x%x",
                                                         static_cast<unsigned>(emailHr));
            return hr;
        }
        email = rawEmail[0].Value.lpszW ? rawEmail[0].Value.lpszW : L"";
    }

    SPropValue *values = *lppPropArray;
    const ULONG count = std::min(*lpcValues, lpPropTagArray->cValues);
    for (ULONG i = 0; i < count; ++i) {
        const ULONG requested = lpPropTagArray->aulPropTag[i];
        if (values[i].ulPropTag == PROP_TAG(PT_ERROR, kIdSmtpAddress) && PROP_ID(requested) == kIdSmtpAddress) {
            if (PROP_TYPE(requested) == PT_UNICODE || PROP_TYPE(requested) == PT_STRING8) {
                SetText(values[i], requested, email, values);
            }
        } else if (values[i].ulPropTag == PROP_TAG(PT_ERROR, kIdOriginalEntryId)) {
            SetLastErrorText(Util::GetLocalizedString(L"MAIL_USER_ERROR"));
        }
        if (bes && (static_cast<int>(i) == mdbAt || static_cast<int>(i) == mtaAt)) {
            const bool isMdb = static_cast<int>(i) == mdbAt;
            const ULONG tag = isMdb ? mdbTag : mtaTag;
            const bool wide = PROP_TYPE(tag) == PT_UNICODE;
            WrapperComment(AreaMAPI, Detailed)(isMdb ? (wide ? L"populating PR_EMS_AB_HOME_MDB with unicode at index %d"
                                                             : L"populating PR_EMS_AB_HOME_MDB with ansii at index %d")
                                                     : (wide ? L"populating PR_EMS_AB_HOME_MTA with unicode at index %d"
                                                             : L"populating PR_EMS_AB_HOME_MTA with ansii at index %d"),
                                               static_cast<int>(i));
            SetText(values[i], wide ? tag : CHANGE_PROP_TYPE(tag, PT_STRING8), isMdb ? mdb : mta, values);
        }
    }
    hr = Recompute(hr, *lpcValues, values);
    WrapperComment(AreaMAPI, Detailed)(L"After mapping.");
    ::DumpPropValues(Props, *lpcValues, values, false);

    if (CalledOffClientUiThread()) {
        WrapperComment(AreaMAPI, Detailed)(L"Not a UI thread asking for these props");
        if (OutlookMajorVersion() == kOutlook2010) {
            for (ULONG i = 0; i < *lpcValues; ++i) {
                if (PROP_ID(values[i].ulPropTag) != kIdOriginalEntryId) {
                    continue;
                }
                if (PROP_TYPE(values[i].ulPropTag) != PT_ERROR) {
                    values[i].ulPropTag = PROP_TAG(PT_ERROR, kIdOriginalEntryId);
                    values[i].Value.err = MAPI_E_NOT_FOUND;
                    WrapperComment(AreaMAPI, Detailed)(L"Removing PR_ORIGINAL_ENTRYID from returned values.");
                }
                break;
            }
        }
        return hr;
    }
    if (CompareStringOrdinal(email.c_str(), -1, profile.account.c_str(), -1, TRUE) == CSTR_EQUAL) {
        WrapperComment(AreaMAPI, Detailed)(L"exiting early");
        return hr;
    }
    bool delegateEntry = false;
    for (ULONG i = 0; i < *lpcValues && !delegateEntry; ++i) {
        const ULONG id = PROP_ID(values[i].ulPropTag);
        delegateEntry = (id == kIdOriginalEntryId || id == kIdProxyAddresses) && PROP_TYPE(values[i].ulPropTag) != PT_ERROR;
    }
    if (!delegateEntry) {
        WrapperComment(AreaMAPI, Detailed)(L"should not return a custom address type");
        return hr;
    }
    const ULONG textType = (ulFlags & MAPI_UNICODE) ? PT_UNICODE : PT_STRING8;
    for (ULONG i = 0; i < *lpcValues; ++i) {
        const ULONG id = PROP_ID(values[i].ulPropTag);
        if (id == kIdHomeMdb) {
            SetText(values[i], PROP_TAG(textType, kIdHomeMdb), kDelegateHomeMdb, values);
        } else if (id == kIdAddrType) {
            SetText(values[i], PROP_TAG(textType, kIdAddrType), kDelegateAddrType, values);
        }
    }
    hr = Recompute(hr, *lpcValues, values);
    WrapperComment(AreaMAPI, Detailed)(L"dumping prop values returning for this user after everything is done:");
    ::DumpPropValues(Props, *lpcValues, values, false);
    return hr;
}

}  // namespace Korvex::Store
