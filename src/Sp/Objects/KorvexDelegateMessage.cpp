// The message of a delegate store: the store owner's rights on the message's folder checked before
// the message object's own operations, and the BlackBerry agent's user-removal trigger.
#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "Diagnostics/MapiDump.h"
#include "Environment/ProcessIdentity.h"
#include "Logging/CLoggingTempThreadName.h"
#include "Logging/KVXLogging.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/KorvexMailItem.h"
#include "Mapi/Memory.h"
#include "Mapi/Message.h"
#include "Objects/DelegateRights.h"
#include "Objects/KorvexMessage.h"
#include "Objects/MessageProps.h"
#include "Objects/ObjectLog.h"
#include "Provider/KorvexMsgStore.h"
#include "Provider/ProviderEntry.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Store {

using namespace DelegateRights;
using Util::LogBits::Props;
using Mapi::NamedProps;

namespace {

constexpr const wchar_t *kDelegateMsgSource = L"src\\Sp\\Objects\\KorvexDelegateMessage.cpp";

#define KVX_DELEGATE_MSG_NAME(Method) L"Korvex::Store::KorvexDelegateMessage::" #Method

// 0x602C0003, 0x602E0003, 0x60370102, 0x60380003 and 0x603F0003 all present and zero (the binary
// one empty).
bool ZeroedHandheldConfig(ULONG count, const SPropValue *values)
{
    static const ULONG kTags[] = {0x602C0003, 0x602E0003, 0x60370102, 0x60380003, 0x603F0003};
    return std::all_of(std::begin(kTags), std::end(kTags), [&](ULONG tag) {
        const SPropValue *value = PpropFindProp(const_cast<LPSPropValue>(values), count, tag);
        if (!value) {
            return false;
        }
        return PROP_TYPE(tag) == PT_BINARY ? value->Value.bin.cb == 0 : value->Value.l == 0;
    });
}

bool IsText(ULONG tag) { return PROP_TYPE(tag) == PT_UNICODE || PROP_TYPE(tag) == PT_STRING8; }

// The meeting workflow properties among the values, scanned in order: attendee strings, invitations
// sent, a sequence other than 0 and a response status other than 0 or 1 deny the write; state flags
// of 0 (a plain appointment) lift what was found and end the scan, which also ends after the sixth
// of these properties. Values of another type than the property's are not workflow values.
bool DeniesWorkflow(ULONG count, const SPropValue *values, const NamedProps &names)
{
    const ULONG to = PROP_ID(names.GetPropTag(NamedProps::PidLidToAttendeesString, PT_UNICODE));
    const ULONG cc = PROP_ID(names.GetPropTag(NamedProps::PidLidCcAttendeesString, PT_UNICODE));
    const ULONG invited = names.GetPropTag(NamedProps::PidLidFInvited, PT_BOOLEAN);
    const ULONG sequence = names.GetPropTag(NamedProps::PidLidAppointmentSequence, PT_LONG);
    const ULONG response = names.GetPropTag(NamedProps::PidLidResponseStatus, PT_LONG);
    const ULONG state = names.GetPropTag(NamedProps::PidLidAppointmentStateFlags, PT_LONG);
    bool denied = false;
    int seen = 0;
    for (ULONG i = 0; i < count && seen < 6; ++i) {
        const SPropValue &value = values[i];
        const ULONG id = PROP_ID(value.ulPropTag);
        if ((id == to || id == cc) && IsText(value.ulPropTag)) {
            denied = true;
        } else if (value.ulPropTag == invited) {
            denied = denied || value.Value.b;
        } else if (value.ulPropTag == sequence) {
            denied = denied || value.Value.l != 0;
        } else if (value.ulPropTag == response) {
            if (value.Value.l != 0 && value.Value.l != 1) {
                ObjectLog::Comment()(L"User does not have the Act on workflow items right. Need to deny SaveChanges");
                denied = true;
            }
        } else if (value.ulPropTag == state) {
            if (value.Value.l == 0) {
                return false;
            }
        } else {
            continue;
        }
        ++seen;
    }
    return denied;
}

}  // namespace

KorvexDelegateMessage::KorvexDelegateMessage(IMessage *inner, KorvexMsgStore *store) : KorvexMessage(inner, store)
{
    IMsgStore *innerStore = store ? store->GetInnerStore() : nullptr;
    if (!inner || !innerStore) {
        return;
    }
    Mapi::Message message(inner, innerStore);
    Mapi::Folder parent = message.ParentFolder();
    // A parent that cannot be read counts as no rights.
    const ULONG rights = Of(parent);
    m_bCanWrite = (rights & kWrite) != 0;
    m_bCanInsert = (rights & kInsert) != 0;
    m_bCanActOnWorkflow = (rights & kActOnWorkflow) != 0;
    m_bPrivateDenied = message.Sensitivity() == SENSITIVITY_PRIVATE && !(rights & kPrivate);
}

bool KorvexDelegateMessage::RightsApply(ULONG *rightsNow)
{
    if (Mapi::IsBESKVX()) {
        return false;
    }
    Mapi::KorvexMailItem item(m_pInner, InnerStore());
    Mapi::Folder parent = item.ParentFolder();
    if (!parent.MapiMsg()) {
        ObjectLog::Error(kDelegateMsgSource, KVX_DELEGATE_MSG_NAME(RightsApply), __LINE__)(
            L"Could not get parent folder for message.");
        if (rightsNow) {
            *rightsNow = 0;
        }
        return true;
    }
    if (!IsSynchronised(parent)) {
        return false;
    }
    if (rightsNow) {
        *rightsNow = Of(parent);
    }
    return true;
}

bool KorvexDelegateMessage::IgnoresLocalChangesNow()
{
    return Mapi::KorvexMailItem(m_pInner, InnerStore()).IgnoreLocalChanges() != FALSE;
}

ULONG KorvexDelegateMessage::CurrentItemType()
{
    return static_cast<ULONG>(Mapi::KorvexMailItem(m_pInner, InnerStore()).KorvexMailItemType());
}

// --- read state -----------------------------------------------------------------------------------

STDMETHODIMP KorvexDelegateMessage::SetReadFlag(ULONG ulFlags)
{
    ObjectLog::ApiBlock block(KVX_DELEGATE_MSG_NAME(SetReadFlag), IdText());
    ULONG rights = 0;
    if (m_pInner && RightsApply(&rights) && !(rights & kWrite)) {
        LogRefusal(L"WRITE", rights);
        return E_ACCESSDENIED;
    }
    return KorvexMessage::SetReadFlag(ulFlags);
}

// --- writes ---------------------------------------------------------------------------------------

HRESULT KorvexDelegateMessage::BesSetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems)
{
    const HRESULT hr = KorvexMessage::SetProps(cValues, lpPropArray, lppProblems);
    if (FAILED(hr)) {
        return hr;
    }
    if (Util::GetApplicationType() != Util::AppTypeBlackBerryAgent || !lpPropArray ||
        !ZeroedHandheldConfig(cValues, lpPropArray)) {
        return hr;
    }
    const SPropValue *messageClass = PpropFindProp(lpPropArray, cValues, PR_MESSAGE_CLASS_W);
    std::wstring name = messageClass && messageClass->Value.lpszW ? messageClass->Value.lpszW : L"";
    if (name.empty() && m_pInner) {
        Util::ScopedBuffer<SPropValue> stored;
        if (SUCCEEDED(HrGetOneProp(m_pInner, PR_MESSAGE_CLASS_W, stored.Out())) && stored && stored->Value.lpszW) {
            name = stored->Value.lpszW;
        }
    }
    if (_wcsicmp(name.c_str(), L"RIM.BlackBerry.Handheld.Config") == 0) {
        ObjectLog::Comment()(L"!!!!!!!!!! User move/delete shutdown trigger detected. Removing the user. !!!!!!!!!!");
        m_bRemoveBESUser = TRUE;
    }
    return hr;
}

STDMETHODIMP KorvexDelegateMessage::SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems)
{
    ObjectLog::ApiBlock block(KVX_DELEGATE_MSG_NAME(SetProps), IdText());
    if (Mapi::IsBESKVX()) {
        return BesSetProps(cValues, lpPropArray, lppProblems);
    }
    const bool workflowScan = !m_bCanActOnWorkflow && m_pNamedProps && lpPropArray;
    if (!m_pInner || (MayEdit() && !workflowScan) || !RightsApply() || IgnoresLocalChangesNow()) {
        return KorvexMessage::SetProps(cValues, lpPropArray, lppProblems);
    }
    if (!MayEdit()) {
        ObjectLog::Comment()(L" Modification of this message is not allowed.");
        return E_ACCESSDENIED;
    }
    if (DeniesWorkflow(cValues, lpPropArray, *m_pNamedProps)) {
        ObjectLog::Comment()(L" User does not have the Act on workflow items right. Need to deny SetProps");
        return E_ACCESSDENIED;
    }
    return KorvexMessage::SetProps(cValues, lpPropArray, lppProblems);
}

STDMETHODIMP KorvexDelegateMessage::SaveChanges(ULONG ulFlags)
{
    ObjectLog::ApiBlock block(KVX_DELEGATE_MSG_NAME(SaveChanges), IdText());
    CLoggingTempThreadName name(IdText().find(L"RIM.BlackBerry") != std::wstring::npos, L"SAVBBMSG", 0);
    if (Mapi::IsBESKVX() || !m_pInner) {
        return KorvexMessage::SaveChanges(ulFlags);
    }
    const bool force = ProviderEntry::GetForceSaveFlag();
    Mapi::KorvexMailItem item(m_pInner, InnerStore());
    const ULONG type = CurrentItemType();
    const long sensitivity = item.Sensitivity();
    const bool privateTest = !force && (type == Mail::Item_Appointment || type == Mail::Item_Task) &&
                             (sensitivity == SENSITIVITY_PRIVATE || sensitivity == SENSITIVITY_COMPANY_CONFIDENTIAL);
    // Both tests pass without reading the folder.
    if (!privateTest && (force || m_bCanWrite)) {
        return KorvexMessage::SaveChanges(ulFlags);
    }
    ULONG rights = 0;
    if (!RightsApply(&rights)) {
        return KorvexMessage::SaveChanges(ulFlags);
    }
    if (privateTest && !(rights & kPrivate)) {
        ObjectLog::Comment()(L" Denying SaveChanges on a private item");
        return E_ACCESSDENIED;
    }
    const bool hasServerId = item.HasKorvexId(nullptr) != FALSE;
    if (item.IgnoreLocalChanges() || !hasServerId || force || MayEdit()) {
        return KorvexMessage::SaveChanges(ulFlags);
    }
    LogRefusal(L"WRITE", rights);
    return E_ACCESSDENIED;
}

// --- reads ----------------------------------------------------------------------------------------

void KorvexDelegateMessage::ReadRecurrenceThroughStream(ULONG count, SPropValue *values)
{
    if (!m_pNamedProps) {
        return;
    }
    const ULONG recurrence = Tag(NamedProps::PidLidAppointmentRecur, PT_BINARY);
    for (ULONG i = 0; i < count; ++i) {
        if (PROP_ID(values[i].ulPropTag) != PROP_ID(recurrence) || PROP_TYPE(values[i].ulPropTag) != PT_ERROR) {
            continue;
        }
        IUnknown *opened = nullptr;
        if (FAILED(OpenProperty(recurrence, &IID_IStream, 0, 0, &opened)) || !opened) {
            return;
        }
        Util::ScopedInterface<IStream> stream(static_cast<IStream *>(opened));
        STATSTG stat{};
        if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.HighPart) {
            return;
        }
        const ULONG size = stat.cbSize.LowPart;
        void *bytes = nullptr;
        if (FAILED(Mapi::Memory::AllocateMore(size ? size : 1, values, &bytes)) || !bytes) {
            return;
        }
        ULONG read = 0;
        if (size && (FAILED(stream->Read(bytes, size, &read)) || read != size)) {
            return;
        }
        values[i].ulPropTag = recurrence;
        values[i].Value.bin = SBinary{size, static_cast<BYTE *>(bytes)};
        return;
    }
}

STDMETHODIMP KorvexDelegateMessage::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                             LPSPropValue *lppPropArray)
{
    ObjectLog::ApiBlock block(KVX_DELEGATE_MSG_NAME(GetProps), IdText());
    HRESULT hr = KorvexMessage::GetProps(lpPropTagArray, ulFlags, lpcValues, lppPropArray);
    if (FAILED(hr) || !lpcValues || !lppPropArray || !*lppPropArray) {
        return hr;
    }
    SPropValue *values = *lppPropArray;
    if (Mapi::IsBESKVX()) {
        ReadRecurrenceThroughStream(*lpcValues, values);
        hr = MessageProps::ClearErrorsWarning(hr, *lpcValues, values);
        ::DumpPropValues(Props, *lpcValues, values, false);
        return hr;
    }
    if ((!m_bPrivateDenied && MayEdit()) || !m_pInner || !RightsApply()) {
        return hr;
    }
    if (m_bPrivateDenied) {
        ObjectLog::Comment()(L" Korvex Owner does not have private rights");
        Mapi::Memory::FreeBuffer(values);
        *lppPropArray = nullptr;
        *lpcValues = 0;
        return E_ACCESSDENIED;
    }
    for (ULONG i = 0; i < *lpcValues; ++i) {
        if (PROP_TYPE(values[i].ulPropTag) == PT_ERROR) {
            continue;
        }
        if (PROP_ID(values[i].ulPropTag) == PROP_ID(PR_ACCESS)) {
            values[i].ulPropTag = PR_ACCESS;
            values[i].Value.l = MAPI_ACCESS_READ;
        } else if (PROP_ID(values[i].ulPropTag) == PROP_ID(PR_ACCESS_LEVEL)) {
            values[i].ulPropTag = PR_ACCESS_LEVEL;
            values[i].Value.l = 0;
        }
    }
    return hr;
}

// --- copies ---------------------------------------------------------------------------------------

STDMETHODIMP KorvexDelegateMessage::CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                                           ULONG ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface,
                                           LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    ObjectLog::ApiBlock block(KVX_DELEGATE_MSG_NAME(CopyTo), IdText());
    const bool rules = g_logger.IsThreadName(L"RULESACT") != 0;
    if (m_pInner && ((rules && !m_bCanWrite) || !m_bCanActOnWorkflow) && RightsApply()) {
        if (rules && !m_bCanWrite) {
            ObjectLog::Comment()(L" Outlook's rules may not copy this message without the write right.");
            return E_ACCESSDENIED;
        }
        // Every copy carries the mark: it may then only be sent as a meeting message.
        if (!m_bCanActOnWorkflow && m_pNamedProps && CurrentItemType() == Mail::Item_Appointment) {
            SPropValue mark{};
            mark.ulPropTag = Tag(NamedProps::PR_KORVEX_PROP_8013, PT_BOOLEAN);
            mark.Value.b = TRUE;
            const HRESULT marked = m_pInner->SetProps(1, &mark, nullptr);
            if (FAILED(marked)) {
                ObjectLog::Error(kDelegateMsgSource, KVX_DELEGATE_MSG_NAME(CopyTo), __LINE__)(
                    L"could not mark the copy as a delegate's, hr: %x", static_cast<unsigned>(marked));
            }
        }
    }
    return KorvexMessage::CopyTo(ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam, lpProgress, lpInterface,
                                 lpDestObj, ulFlags, lppProblems);
}

}  // namespace Korvex::Store
