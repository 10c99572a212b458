// The message object: construction, the snapshot, change detection and the property methods.
// The save is in KorvexMessageSave.cpp.
#include "Objects/KorvexMessage.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <string>

#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Diagnostics/MapiDump.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "Locale/KorvexLocale.h"
#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/KorvexMailItem.h"
#include "Mapi/Memory.h"
#include "Mapi/Message.h"
#include "Mapi/NamedPropsManager.h"
#include "Objects/CBodyStream.h"
#include "Objects/COpenMsgs.h"
#include "Objects/KorvexMAPITable.h"
#include "Objects/MessageProps.h"
#include "Objects/ObjectLog.h"
#include "Objects/OofTemplate.h"
#include "Provider/KorvexMsgStore.h"
#include "Provider/LoggedRelease.h"
#include "Provider/ObjectManager.h"
#include "ScopedBuffer.h"
#include "Ui/UiSeam.h"

namespace Korvex::Store {

using namespace Util::LogBits;
using namespace MessageProps;
using Mapi::NamedProps;

namespace {

constexpr const wchar_t *kMsgSource = L"src\\Sp\\Objects\\KorvexMessage.cpp";

#define KVX_MSG_NAME(Method) L"Korvex::Store::KorvexMessage::" #Method

// The standard property ids of the contact content tags, in their order; all text but the two dates.
constexpr ULONG kContactIds[] = {
    0x3A02, 0x3A1E, 0x3A16, 0x0037, 0x3A06, 0x3001, 0x3A59, 0x3A5A, 0x3A25, 0x3A09, 0x3A2F, 0x3A5B, 0x3A5C, 0x3A5D,
    0x3A17, 0x3A11, 0x3A44, 0x3A1C, 0x3A45, 0x3A05, 0x1000, 0x3A5F, 0x3A60, 0x3A23, 0x3A1F, 0x3A61, 0x3A62, 0x3A63,
    0x3A21, 0x3A24, 0x3A08, 0x3A1B, 0x3A51, 0x3A50, 0x3A42, 0x3A2E, 0x3A41, 0x3A4F, 0x3A1D, 0x3A57};
// The named contact content properties, in their order.
constexpr NamedProps::PropIdx kContactNames[] = {
    NamedProps::PidLidWorkAddressCity,       NamedProps::PidLidWorkAddressCountry,
    NamedProps::PidLidWorkAddressPostalCode, NamedProps::PidLidWorkAddressState,
    NamedProps::PidLidWorkAddressStreet,     NamedProps::PidLidEmail1EmailAddress,
    NamedProps::PidLidEmail2EmailAddress,    NamedProps::PidLidEmail3EmailAddress,
    NamedProps::PidLidFileUnder,             NamedProps::PidLidHtml,
    NamedProps::PidLidInstantMessagingAddress, NamedProps::PidLidContactUserField1,
    NamedProps::PidLidContactUserField2,     NamedProps::PidLidContactUserField3,
    NamedProps::PidLidContactUserField4};
static_assert(std::size(kContactIds) + std::size(kContactNames) == KorvexMessage::kContactTagCount);

}  // namespace

KorvexMessage::KorvexMessage(IMessage *inner, KorvexMsgStore *store) : IMessageWrapperImpl(inner), m_pStore(store)
{
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_MSG_NAME(KorvexMessage), IdText());
    if (m_pStore) {
        m_pStore->AddRef();
        m_pNamedProps = m_pStore->NamedProps();
    } else if (inner) {
        m_pNamedProps = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(inner);
    }
    if (!m_pNamedProps) {
        ObjectLog::Error(kMsgSource, KVX_MSG_NAME(KorvexMessage), __LINE__)(L"could not init name props...");
    }
    m_bCalHelper = Mapi::IsBESKVX() && Util::GetApplicationType() == Util::AppTypeCalHelper;
    BuildLogTag();
    if (!Mapi::IsBESKVX()) {
        COpenMsgs::Instance().AddMsg(inner);
    }
}

KorvexMessage::~KorvexMessage()
{
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_MSG_NAME(~KorvexMessage), IdText());
    COpenMsgs::Instance().RemoveMsg(m_pInner);
    if (m_pStore) {
        m_pStore->Release();
        m_pStore = nullptr;
    }
    if (m_pOrigProps) {
        Mapi::Memory::FreeBuffer(m_pOrigProps);
        m_pOrigProps = nullptr;
    }
}

KorvexMessage *KorvexMessage::FromObject(IUnknown *object)
{
    void *self = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_IKorvexMessageSelf, &self)) || !self) {
        return nullptr;
    }
    return static_cast<KorvexMessage *>(static_cast<IMessage *>(self));
}

ULONG KorvexMessage::Tag(NamedProps::PropIdx index, ULONG type) const
{
    return m_pNamedProps ? m_pNamedProps->GetPropTag(index, type) : kNoNamedTag;
}

IMsgStore *KorvexMessage::InnerStore() const
{
    return m_pStore ? m_pStore->GetInnerStore() : nullptr;
}

SBinary *KorvexMessage::SnapshotEntryId() const
{
    if (!m_pOrigProps || m_cOrigProps < 4 || PROP_TYPE(m_pOrigProps[3].ulPropTag) != PT_BINARY) {
        return nullptr;
    }
    return &m_pOrigProps[3].Value.bin;
}

void KorvexMessage::BuildLogTag()
{
    std::wstring tag = L"Msg " + IdText();
    SetIdText(tag);
    if (!m_pInner) {
        return;
    }
    SizedSPropTagArray(3, tags) = {3, {PR_SUBJECT_W, PR_DISPLAY_NAME_W, PR_MESSAGE_CLASS_W}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    if (FAILED(m_pInner->GetProps(reinterpret_cast<SPropTagArray *>(&tags), 0, &count, &values)) || !values) {
        return;
    }
    Util::ScopedBuffer<SPropValue> held(values);
    std::wstring name;
    for (ULONG i = 0; i < count && name.empty(); ++i) {
        if (PROP_TYPE(values[i].ulPropTag) == PT_UNICODE && values[i].Value.lpszW) {
            name.assign(values[i].Value.lpszW, std::min<size_t>(30, std::wcslen(values[i].Value.lpszW)));
        }
    }
    if (name.empty()) {
        return;
    }
    if (!g_logger.IsThreadName(L"MAIN    ") && name == L"Outlook Rules Organizer") {
        g_logger.SetThreadName(L"RULESACT", 0, 1, 0, L"");
    }
    const wchar_t *storeId = m_pStore ? m_pStore->GetObjID() : nullptr;
    SetIdText(ObjectLog::Format(L"p:%p i:%p t:%-4X Msg '%s' in '%s'", static_cast<IMessage *>(this), m_pInner,
                     GetCurrentThreadId(), name.c_str(), storeId ? storeId : L"UNKNOWN"));
}

HRESULT KorvexMessage::Initialize()
{
    ObjectLog::ApiBlock block(KVX_MSG_NAME(Initialize), IdText());
    if (!m_contactTags[0]) {
        ULONG n = 0;
        for (ULONG id : kContactIds) {
            const ULONG type = (id == 0x3A42 || id == 0x3A41) ? PT_SYSTIME : PT_UNICODE;
            m_contactTags[1 + n++] = PROP_TAG(type, id);
        }
        for (NamedProps::PropIdx index : kContactNames) {
            m_contactTags[1 + n++] = Tag(index, PT_UNICODE);
        }
        m_contactTags[0] = n;
    }
    if (!m_origTags[0]) {
        const ULONG snapshot[kSnapshotCount] = {PR_MESSAGE_FLAGS, kFlagStatus, kLastVerbExecuted, PR_ENTRYID,
                                               Tag(NamedProps::PidNameKeywords, PT_MV_UNICODE), kInternetCpid};
        std::copy(snapshot, snapshot + kSnapshotCount, m_origTags + 1);
        m_origTags[0] = kSnapshotCount;
    }
    if (m_pOrigProps) {
        Mapi::Memory::FreeBuffer(m_pOrigProps);
        m_pOrigProps = nullptr;
        m_cOrigProps = 0;
    }
    if (!m_pInner) {
        return E_UNEXPECTED;
    }
    HRESULT hr = m_pInner->GetProps(reinterpret_cast<SPropTagArray *>(m_origTags), 0, &m_cOrigProps, &m_pOrigProps);
    if (FAILED(hr)) {
        return hr;
    }
    Mapi::KorvexMailItem item(m_pInner, InnerStore());
    m_itemType = item.KorvexMailItemType();
    ObjectLog::Comment()(L"Item type (%d) cached", static_cast<int>(m_itemType));
    if (m_itemType == Mail::Item_Contact && Util::GetApplicationType() != Util::AppTypeSearchProtocolHost &&
        m_cOrigProps == kSnapshotCount && PROP_TYPE(m_pOrigProps[5].ulPropTag) == PT_ERROR) {
        SPropValue cpid{};
        cpid.ulPropTag = kInternetCpid;
        cpid.Value.l = 28591;
        m_pInner->SetProps(1, &cpid, nullptr);
    }
    ObjectLog::Comment()(L"Ignore metadata/content changes on this object: %d", m_bIgnoreChanges);
    return hr;
}

KorvexMessage *KorvexMessage::MarkAsNew()
{
    m_bNew = TRUE;
    return this;
}

STDMETHODIMP KorvexMessage::QueryInterface(REFIID iid, void **out)
{
    if (out && iid == IID_IKorvexMessageSelf) {
        *out = static_cast<IMessage *>(this);
        AddRef();
        return S_OK;
    }
    return IMessageWrapperImpl::QueryInterface(iid, out);
}

STDMETHODIMP_(ULONG) KorvexMessage::Release()
{
    return LoggedRelease(m_lRefCount, KVX_MSG_NAME(Release), IdText(),
                         [this] { return IMessageWrapperImpl::Release(); });
}

// --- change detection -------------------------------------------------------------------------

void KorvexMessage::UpdateContentChanged(const SPropTagArray *tags, bool fromBodyStream)
{
    if (!tags) {
        return;
    }
    if (!m_bContentChanged) {
        for (ULONG i = 0; i < tags->cValues && !m_bContentChanged; ++i) {
            const ULONG tag = tags->aulPropTag[i];
            const ULONG id = PROP_ID(tag);
            switch (m_itemType) {
            case Mail::Item_Message:
                // A body written through a stream is the message's text itself.
                if (id == 0x0037 || id == 0x1013 || id == 0x1009 || id == 0x0E06 || (fromBodyStream && id == 0x1000)) {
                    m_bContentChanged = TRUE;
                    ObjectLog::Comment()(L"KorvexMessage::UpdateContentChanged Detected message content change");
                }
                break;
            case Mail::Item_Contact:
                if (isContactContentUserProp(tag, TRUE)) {
                    m_bContentChanged = TRUE;
                    ObjectLog::Comment()(L"KorvexMessage::UpdateContentChanged Detected contact content change");
                }
                break;
            case Mail::Item_Appointment:
            case Mail::Item_Task:
                m_bContentChanged = TRUE;
                break;
            case Mail::Item_StickyNote:
                if (id == 0x1013 || id == 0x1009 || (fromBodyStream && id == 0x1000)) {
                    m_bContentChanged = TRUE;
                    ObjectLog::Comment()(L"KorvexMessage::UpdateContentChanged Detected note content change");
                }
                break;
            default:
                break;
            }
        }
        if (m_bContentChanged) {
            return;
        }
    }
    UpdateMetaDataChanged(tags);
}

void KorvexMessage::UpdateContentChanged(ULONG count, const SPropValue *values)
{
    if (!values || !count) {
        return;
    }
    std::vector<ULONG> raw(count + 1);
    raw[0] = count;
    for (ULONG i = 0; i < count; ++i) {
        raw[i + 1] = values[i].ulPropTag;
    }
    UpdateContentChanged(reinterpret_cast<SPropTagArray *>(raw.data()));
}

void KorvexMessage::UpdateMetaDataChanged(const SPropTagArray *tags)
{
    const ULONG categories = PROP_ID(Tag(NamedProps::PidNameKeywords, PT_MV_UNICODE));
    for (ULONG i = 0; i < tags->cValues; ++i) {
        const ULONG id = PROP_ID(tags->aulPropTag[i]);
        if ((m_pNamedProps && id == categories) || id == 0x0E07 || id == 0x1081 || id == 0x1090) {
            m_bMetaDataChanged = TRUE;
            return;
        }
    }
}

BOOL KorvexMessage::isContactContentUserProp(ULONG tag, BOOL includeBodies)
{
    const ULONG id = PROP_ID(tag);
    for (ULONG i = 1; i <= m_contactTags[0]; ++i) {
        if (PROP_ID(m_contactTags[i]) == id && m_contactTags[i] != kNoNamedTag) {
            return TRUE;
        }
    }
    if (includeBodies && (id == 0x1013 || id == 0x1009 || id == 0x3A70 ||
                          (m_pNamedProps && id == PROP_ID(Tag(NamedProps::PidLidHasPicture, PT_BOOLEAN))))) {
        return TRUE;
    }
    if (m_pNamedProps && id == PROP_ID(Tag(NamedProps::PidLidPropertyDefinitionStream, PT_BINARY))) {
        ObjectLog::Comment()(L"Manipulating UserProperties -- returning TRUE");
        return TRUE;
    }
    if (m_pNamedProps && id == PROP_ID(Tag(NamedProps::PidNameKeywords, PT_MV_UNICODE))) {
        return FALSE;
    }
    if (id < 0x8000 || !m_pInner) {
        return FALSE;
    }
    // A user-defined field: a name in PS_PUBLIC_STRINGS.
    SPropTagArray one{1, {tag}};
    SPropTagArray *asked = &one;
    ULONG count = 0;
    MAPINAMEID **names = nullptr;
    GUID publicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    BOOL user = FALSE;
    if (SUCCEEDED(m_pInner->GetNamesFromIDs(&asked, &publicStrings, 0, &count, &names)) && names) {
        user = count == 1 && names[0] && names[0]->ulKind == MNID_STRING;
        Mapi::Memory::FreeBuffer(names);
    }
    return user;
}

// --- properties ------------------------------------------------------------------------------

STDMETHODIMP KorvexMessage::GetPropList(ULONG ulFlags, LPSPropTagArray *lppPropTagArray)
{
    ObjectLog::ApiBlock block(KVX_MSG_NAME(GetPropList), IdText());
    HRESULT hr = IMessageWrapperImpl::GetPropList(ulFlags, lppPropTagArray);
    if (FAILED(hr) || !Mapi::IsBESKVX() || !lppPropTagArray || !*lppPropTagArray) {
        return hr;
    }
    SPropTagArray *old = *lppPropTagArray;
    SPropTagArray *grown = nullptr;
    if (FAILED(Mapi::Memory::AllocateBuffer(CbNewSPropTagArray(old->cValues + 2), reinterpret_cast<void **>(&grown)))) {
        return hr;
    }
    grown->cValues = old->cValues + 2;
    std::copy(old->aulPropTag, old->aulPropTag + old->cValues, grown->aulPropTag);
    grown->aulPropTag[old->cValues] = kSourceKey;
    grown->aulPropTag[old->cValues + 1] = kMessageCodePage;
    Mapi::Memory::FreeBuffer(old);
    *lppPropTagArray = grown;
    return hr;
}

STDMETHODIMP KorvexMessage::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                     LPSPropValue *lppPropArray)
{
    ObjectLog::ApiBlock block(KVX_MSG_NAME(GetProps), IdText());
    if (lpPropTagArray) {
        for (ULONG i = 0; i < lpPropTagArray->cValues; ++i) {
            if (PROP_ID(lpPropTagArray->aulPropTag[i]) == 0x0E2E) {
                g_logger.SetThreadName(L"RULESACT", 0, 1, 0, L"");
                break;
            }
        }
    }
    ConvertMNodesToContactGroupMembers(lpPropTagArray);
    Util::ScopedBuffer<SPropTagArray> ownList;
    if (!lpPropTagArray && Mapi::IsBESKVX()) {
        SPropTagArray *list = nullptr;
        if (SUCCEEDED(GetPropList(ulFlags & MAPI_UNICODE, &list)) && list) {
            ownList.Attach(list);
            lpPropTagArray = list;
        }
    }
    HRESULT hr = ObjectManager::GetMappedProps(m_pStore, m_pInner, lpPropTagArray, ulFlags, lpcValues, lppPropArray);
    if (FAILED(hr) || !lpcValues || !lppPropArray || !*lppPropArray) {
        return hr;
    }
    SPropValue *values = *lppPropArray;
    if (!Mapi::IsBESKVX()) {
        IStoreContext *context = nullptr;
        if (!m_pStore || !g_StoreContextManager.GetContextForStore(m_pStore->ContextKey(), &context, 0) || !context) {
            ObjectLog::Error(kMsgSource, KVX_MSG_NAME(GetProps), __LINE__)(
                L" could not get store context for our store.");
            return hr;
        }
        const GUID &kind = context->IsPrimaryStore() ? kPrimaryStoreProvider
                           : context->IsEmbeddedStore() ? kEmbeddedStoreProvider
                                                        : kDelegateStoreProvider;
        context->Release();
        const BOOL noArchive = Mapi::IsAutoArchiveDisabled();
        for (ULONG i = 0; i < *lpcValues; ++i) {
            SPropValue &v = values[i];
            if (PROP_ID(v.ulPropTag) == 0x3414) {
                void *bytes = nullptr;
                if (SUCCEEDED(Mapi::Memory::AllocateMore(sizeof(GUID), values, &bytes))) {
                    std::memcpy(bytes, &kind, sizeof(GUID));
                    v.ulPropTag = PR_MDB_PROVIDER;
                    v.Value.bin.cb = sizeof(GUID);
                    v.Value.bin.lpb = static_cast<BYTE *>(bytes);
                }
            } else if (noArchive && (v.ulPropTag == kAgingDeleteItems || v.ulPropTag == kAgingAgeFolder)) {
                v.Value.b = FALSE;
            } else if (noArchive && v.ulPropTag == kAgingDefault) {
                v.Value.l = 0;
            }
        }
    }
    hr = ClearErrorsWarning(hr, *lpcValues, values);
    ::DumpPropValues(Props, *lpcValues, values, false);
    if (g_logger.IsThreadName(L"AVG     ")) {
        ObjectLog::Warning(kMsgSource, KVX_MSG_NAME(GetProps), __LINE__)(L"%s AVG GetProps",
                                                                       std::wstring(73, L'*').c_str());
    }
    return hr;
}

STDMETHODIMP KorvexMessage::SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems)
{
    ObjectLog::ApiBlock block(KVX_MSG_NAME(SetProps), IdText());
    ::DumpPropValues(Props, cValues, lpPropArray, false);
    if (g_logger.IsThreadName(L"AVG     ")) {
        ObjectLog::Warning(kMsgSource, KVX_MSG_NAME(SetProps), __LINE__)(L"%s AVG SetProps",
                                                                       std::wstring(73, L'*').c_str());
    }
    if (!m_pInner) {
        return E_UNEXPECTED;
    }
    if (cValues && !lpPropArray) {
        return E_INVALIDARG;
    }
    // 2. Writing the subject it already has writes nothing.
    if (cValues == 1 && lpPropArray[0].ulPropTag == PR_SUBJECT_W) {
        SPropTagArray subject{1, {PR_SUBJECT_W}};
        ULONG count = 0;
        SPropValue *current = nullptr;
        if (SUCCEEDED(m_pInner->GetProps(&subject, 0, &count, &current)) && current) {
            Util::ScopedBuffer<SPropValue> held(current);
            const wchar_t *now = PROP_TYPE(current[0].ulPropTag) == PT_UNICODE ? current[0].Value.lpszW : nullptr;
            const wchar_t *wanted = lpPropArray[0].Value.lpszW;
            if (now && wanted && std::wcscmp(now, wanted) == 0) {
                ObjectLog::Comment()(L"PR_SUBJECT unchanged - early return.");
                if (lppProblems) {
                    *lppProblems = nullptr;
                }
                return S_OK;
            }
        }
    }
    // Every rewrite works on this copy: the caller's array may be read-only.
    SetPropsPlan plan(*this, cValues, lpPropArray);
    if (!plan.Valid()) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    // 4. Invalid categories: one box each outside the BES edition, then dropped.
    for (const std::wstring &invalid : plan.InvalidCategories()) {
        if (!Mapi::IsBESKVX()) {
            wchar_t text[1024];
            _snwprintf(text, 1023, Util::GetLocalizedString(L"MBOX_INVALIDTAG"), invalid.c_str());
            text[1023] = 0;
            Util::UiSeam::ShowMessageBox(nullptr, text, Util::GetLocalizedString(L"MBOX_CAPTION_ERR"),
                                         MB_OK | MB_ICONERROR);
        }
    }
    for (ULONG tag : plan.ChangedTags()) {
        m_changedTags.push_back(tag);
    }
    if (plan.WritesGlobalObjId()) {
        m_bHasGlobalObjId = true;
    }
    // 7. The inner write, with the local modification stamp.
    HRESULT hr = m_pInner->SetProps(plan.Count(), plan.Values(), lppProblems);
    if (FAILED(hr)) {
        ObjectLog::Error(kMsgSource, KVX_MSG_NAME(SetProps), __LINE__)(L"SetProps() failed, hr: %x",
                                                                       static_cast<unsigned>(hr));
        return hr;
    }
    UpdateContentChanged(cValues, lpPropArray);
    if (plan.WritesSubjectOrClass()) {
        BuildLogTag();
    }
    plan.FollowUpWrites(m_pInner);
    return hr;
}

STDMETHODIMP KorvexMessage::DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray *lppProblems)
{
    ObjectLog::ApiBlock block(KVX_MSG_NAME(DeleteProps), IdText());
    if (!lpPropTagArray) {
        return IMessageWrapperImpl::DeleteProps(lpPropTagArray, lppProblems);
    }
    ::DumpPropTags(lpPropTagArray, Props);
    const ULONG serverId = PROP_ID(Tag(NamedProps::PR_KORVEX_ID, PT_LONG));
    std::vector<ULONG> raw(1);
    bool birthday = false, anniversary = false;
    for (ULONG i = 0; i < lpPropTagArray->cValues; ++i) {
        const ULONG tag = lpPropTagArray->aulPropTag[i];
        if (m_pNamedProps && PROP_ID(tag) == serverId) {
            ObjectLog::Comment()(L"KorvexMessage::DeleteProps - skipping korvex id");
            continue;
        }
        birthday = birthday || tag == PR_BIRTHDAY;
        anniversary = anniversary || tag == PR_WEDDING_ANNIVERSARY;
        raw.push_back(tag);
    }
    raw[0] = static_cast<ULONG>(raw.size() - 1);
    HRESULT hr = m_pInner->DeleteProps(reinterpret_cast<SPropTagArray *>(raw.data()), lppProblems);
    if (FAILED(hr)) {
        return hr;
    }
    UpdateContentChanged(lpPropTagArray);
    if (OutlookMajor() <= 12) {
        const struct {
            bool asked;
            NamedProps::PropIdx local;
            const wchar_t *done;
            const wchar_t *failed;
        } locals[] = {{birthday, NamedProps::PidLidBirthdayLocal, L"Successfully deleted PR_BIRTHDAY_LOCAL",
                       L"Failed to delete PR_BIRTHDAY_LOCAL hr:%08X"},
                      {anniversary, NamedProps::PidLidWeddingAnniversaryLocal,
                       L"Successfully deleted PR_WEDDING_ANNIVERSARY_LOCAL",
                       L"Failed to delete PR_WEDDING_ANNIVERSARY_LOCAL hr:%08X"}};
        for (const auto &l : locals) {
            if (!l.asked) {
                continue;
            }
            SPropTagArray one{1, {Tag(l.local, PT_SYSTIME)}};
            HRESULT deleted = m_pInner->DeleteProps(&one, nullptr);
            if (SUCCEEDED(deleted)) {
                ObjectLog::Comment()(L"%s", l.done);
            } else {
                ObjectLog::Error(kMsgSource, KVX_MSG_NAME(DeleteProps), __LINE__)(l.failed,
                                                                                  static_cast<unsigned>(deleted));
            }
        }
    }
    return hr;
}

STDMETHODIMP KorvexMessage::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                         LPUNKNOWN *lppUnk)
{
    ObjectLog::ApiBlock block(KVX_MSG_NAME(OpenProperty), IdText());
    ObjectLog::Comment(Param)(L"tag(%#010x)", ulPropTag);
    if (g_logger.IsThreadName(L"AVG     ")) {
        ObjectLog::Warning(kMsgSource, KVX_MSG_NAME(OpenProperty), __LINE__)(L"%s AVG OpenProperty",
                                                                           std::wstring(73, L'*').c_str());
    }
    // The BES edition's out-of-office template reads as the server's reply text.
    if (ulPropTag == PR_BODY_W && m_itemType == Mail::Item_Unknown && lppUnk && lpiid && *lpiid == IID_IStream &&
        OofTemplate::IsTemplate(m_pStore, m_pInner) &&
        SUCCEEDED(OofTemplate::ServerReplyStream(m_pStore, reinterpret_cast<IStream **>(lppUnk)))) {
        return S_OK;
    }
    HRESULT hr = m_pInner->OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
    if (FAILED(hr) || !lpiid || *lpiid != IID_IStream || !lppUnk || !*lppUnk) {
        return hr;
    }
    const ULONG id = PROP_ID(ulPropTag);
    const bool recurrence = m_pNamedProps && id == PROP_ID(Tag(NamedProps::PidLidAppointmentRecur, PT_BINARY));
    if (id == 0x1000 || id == 0x1009 || id == 0x1013 || recurrence) {
        auto *stream = new CBodyStream(static_cast<IStream *>(*lppUnk), ulPropTag, this);
        stream->AddRef();
        *lppUnk = static_cast<IStream *>(stream);
    }
    return hr;
}

STDMETHODIMP KorvexMessage::GetAttachmentTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    ObjectLog::ApiBlock block(KVX_MSG_NAME(GetAttachmentTable), IdText());
    if (IdText().find(L"Outlook Message Manager") != std::wstring::npos) {
        g_logger.SetThreadName(L"OLMSGMGR", 0, 1, 0, L"");
    }
    if (!lppTable) {
        ObjectLog::Error(kMsgSource, KVX_MSG_NAME(GetAttachmentTable), __LINE__)(
            L"null LPMAPITABLE pointer..this is bad");
        return E_INVALIDARG;
    }
    IMAPITable *inner = nullptr;
    HRESULT hr = m_pInner->GetAttachmentTable(ulFlags, &inner);
    if (FAILED(hr) || !inner) {
        ObjectLog::Error(kMsgSource, KVX_MSG_NAME(GetAttachmentTable), __LINE__)(L"the inner method failed, hr: %x",
                                                                                 static_cast<unsigned>(hr));
        *lppTable = nullptr;
        return FAILED(hr) ? hr : E_FAIL;
    }
    auto *table = new KorvexMAPITable(KorvexMAPITable::Attach, inner, m_pNamedProps, IdText().c_str());
    table->AddRef();
    *lppTable = table;
    ObjectLog::Comment()(L"returning column mapped table");
    return hr;
}

}  // namespace Korvex::Store
