#include "Objects/MessageProps.h"

#include <mapicode.h>
#include <mapitags.h>

#include <cwchar>

#include "Environment/OutlookEnvironment.h"
#include "Mapi/MailItemType.h"
#include "Objects/KorvexMessage.h"
#include "Mapi/Memory.h"
#include "Objects/ObjectLog.h"

namespace Korvex::Store::MessageProps {

using Mapi::NamedProps;

namespace {

constexpr const wchar_t *kPropsSource = L"src\\Sp\\Objects\\MessageProps.cpp";
constexpr const wchar_t *kSetProps = L"Korvex::Store::KorvexMessage::SetProps";

// Values the calendar helper never writes (ids 0x0E02 to 0x0E04 go by id).
constexpr ULONG kCalHelperIgnored[] = {0x0E080003, 0x0E090102, 0x0E1B000B, 0x0FF40003, 0x0FF70003, 0x0FF80102,
                                       0x0FF90102, 0x0FFA0102, 0x0FFB0102, 0x0FFF0102, 0x340D0003, 0x34140102};

bool IsKvms(const SPropValue &value)
{
    if (PROP_TYPE(value.ulPropTag) == PT_UNICODE) {
        return value.Value.lpszW && _wcsicmp(value.Value.lpszW, L"KVMS") == 0;
    }
    if (PROP_TYPE(value.ulPropTag) == PT_STRING8) {
        return value.Value.lpszA && _stricmp(value.Value.lpszA, "KVMS") == 0;
    }
    return false;
}

FILETIME NowUtc()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return now;
}

// A date written in UTC by an old client, kept once more in local time.
void WriteLocalDate(IMessage *inner, const SPropValue *date, ULONG localTag, const wchar_t *synthesizing,
                    const wchar_t *hasTime, const wchar_t *failed)
{
    FILETIME local{};
    SYSTEMTIME parts{};
    if (!FileTimeToLocalFileTime(&date->Value.ft, &local) || !FileTimeToSystemTime(&local, &parts)) {
        ObjectLog::Error(kPropsSource, kSetProps, __LINE__)(failed, static_cast<unsigned>(E_INVALIDARG));
        return;
    }
    ObjectLog::Comment()(synthesizing, parts.wDay, parts.wMonth, parts.wYear % 100, parts.wHour, parts.wMinute);
    if (parts.wHour || parts.wMinute) {
        ObjectLog::Warning(kPropsSource, kSetProps, __LINE__)(L"%s", hasTime);
    }
    SPropValue value{};
    value.ulPropTag = localTag;
    value.Value.ft = local;
    HRESULT hr = inner->SetProps(1, &value, nullptr);
    if (FAILED(hr)) {
        ObjectLog::Error(kPropsSource, kSetProps, __LINE__)(failed, static_cast<unsigned>(hr));
    }
}

}  // namespace

bool IsValidCategory(const wchar_t *category)
{
    return !category || !std::wcspbrk(category, L"/\\\"");
}

unsigned OutlookMajor()
{
    unsigned char major = 0, minor = 0;
    Util::GetOutlookVersion(major, minor);
    return major;
}

SPropValue *ReadOne(IMAPIProp *object, ULONG tag, ULONG flags, Util::ScopedBuffer<SPropValue> &held)
{
    SPropTagArray one{1, {tag}};
    ULONG count = 0;
    SPropValue *value = nullptr;
    if (!object || FAILED(object->GetProps(&one, flags, &count, &value)) || !value) {
        return nullptr;
    }
    held.Attach(value);
    return PROP_TYPE(value->ulPropTag) == PT_ERROR ? nullptr : value;
}

HRESULT ClearErrorsWarning(HRESULT hr, ULONG count, const SPropValue *values)
{
    if (hr != MAPI_W_ERRORS_RETURNED || !values) {
        return hr;
    }
    for (ULONG i = 0; i < count; ++i) {
        if (PROP_TYPE(values[i].ulPropTag) == PT_ERROR) {
            return hr;
        }
    }
    return S_OK;
}

SetPropsPlan::SetPropsPlan(const KorvexMessage &message, ULONG count, const SPropValue *values) : m_message(message)
{
    const bool calHelper = message.m_bCalHelper != 0;
    const bool appointment = message.m_itemType == Mail::Item_Appointment;
    const bool oldClient = OutlookMajor() <= 12;
    const ULONG categoriesId = PROP_ID(message.Tag(NamedProps::PidNameKeywords, PT_MV_UNICODE));
    const ULONG addrTypeTag = message.Tag(NamedProps::PidLidEmail1AddressType, PT_UNICODE);
    const ULONG globalObjId = PROP_ID(message.Tag(NamedProps::PidLidGlobalObjectId, PT_BINARY));
    const bool named = message.m_pNamedProps != nullptr;
    m_values.reserve(count + 1);
    bool categoriesSeen = false, addrTypeSeen = false;
    for (ULONG i = 0; i < count; ++i) {
        SPropValue v = values[i];
        const ULONG id = PROP_ID(v.ulPropTag);
        const ULONG type = PROP_TYPE(v.ulPropTag);
        if ((id == 0x0037 || id == 0x001A) && type != PT_ERROR) {
            m_subjectOrClass = true;
        }
        if (oldClient && type == PT_SYSTIME && id == 0x3A42) {
            m_birthday = &values[i];
        }
        if (oldClient && type == PT_SYSTIME && id == 0x3A41) {
            m_anniversary = &values[i];
        }
        if (named && !addrTypeSeen && PROP_ID(v.ulPropTag) == PROP_ID(addrTypeTag) &&
            (type == PT_UNICODE || type == PT_STRING8)) {
            addrTypeSeen = true;
            if (IsKvms(v)) {
                m_resetAddrType = true;
                ObjectLog::Comment()(L"Resetting PR_CONTACT_EMAIL1_ADDRTYPE.");
            }
        }
        if (calHelper) {
            bool ignored = id >= 0x0E02 && id <= 0x0E04;
            if (!message.m_bNew && (v.ulPropTag == PR_OBJECT_TYPE || v.ulPropTag == PR_MESSAGE_FLAGS)) {
                ignored = true;
            }
            for (ULONG tag : kCalHelperIgnored) {
                ignored = ignored || v.ulPropTag == tag;
            }
            if (ignored) {
                v.ulPropTag = PR_NULL;
            }
        }
        if ((calHelper || appointment) && PROP_TYPE(v.ulPropTag) != PT_NULL) {
            m_changed.push_back(v.ulPropTag);
        }
        // 4. Categories: the first written value loses its invalid entries.
        if (named && !categoriesSeen && id == categoriesId && type == PT_MV_UNICODE) {
            categoriesSeen = true;
            m_categories.reserve(v.Value.MVszW.cValues);
            for (ULONG c = 0; c < v.Value.MVszW.cValues; ++c) {
                LPWSTR category = v.Value.MVszW.lppszW ? v.Value.MVszW.lppszW[c] : nullptr;
                if (IsValidCategory(category)) {
                    m_categories.push_back(category);
                } else {
                    m_invalid.emplace_back(category);
                }
            }
            v.Value.MVszW.cValues = static_cast<ULONG>(m_categories.size());
            v.Value.MVszW.lppszW = m_categories.data();
        }
        // 5. The local rule property is written alone after the others.
        if (v.ulPropTag == kLocalRuleProp) {
            m_localRule = &values[i];
            ObjectLog::Comment()(
                L"Local rule prop PR_MS_HIDDENPROP with value %d exists in this message.  Set in a separate call",
                static_cast<int>(values[i].Value.l));
            v.ulPropTag = PR_NULL;
        }
        if (named && (appointment || message.m_itemType == Mail::Item_Task) && id == globalObjId &&
            type == PT_BINARY) {
            m_globalObjId = true;
        }
        m_values.push_back(v);
    }
    SPropValue stamp{};
    stamp.ulPropTag = message.Tag(NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME);
    stamp.Value.ft = NowUtc();
    if (named && stamp.ulPropTag != kNoNamedTag) {
        m_values.push_back(stamp);
    }
}

void SetPropsPlan::FollowUpWrites(IMessage *inner)
{
    if (m_birthday) {
        WriteLocalDate(inner, m_birthday, m_message.Tag(NamedProps::PidLidBirthdayLocal, PT_SYSTIME),
                       L"Synthesizing PR_BIRTHDAY_LOCAL on behalf of legacy Outlook: %d/%d/%2d %02d:%02d",
                       L"PR_BIRTHDAY_LOCAL unexpectedly contains a time", L"Failed to set PR_BIRTHDAY_LOCAL. hr:%08X");
    }
    if (m_anniversary) {
        WriteLocalDate(inner, m_anniversary, m_message.Tag(NamedProps::PidLidWeddingAnniversaryLocal, PT_SYSTIME),
                       L"Synthesizing PR_WEDDING_ANNIVERSARY_LOCAL on behalf of legacy Outlook: %d/%d/%2d %02d:%02d",
                       L"PR_WEDDING_ANNIVERSARY_LOCAL unexpectedly contains a time",
                       L"Failed to set PR_WEDDING_ANNIVERSARY_LOCAL. hr:%08X");
    }
    if (m_localRule) {
        SPropValue rule = *m_localRule;
        HRESULT hr = inner->SetProps(1, &rule, nullptr);
        ObjectLog::Comment()(L" Set local rule prop PR_MS_HIDDENPROP for message.  hr: %x", static_cast<unsigned>(hr));
    }
    if (m_resetAddrType) {
        SPropValue type{};
        type.ulPropTag = m_message.Tag(NamedProps::PidLidEmail1AddressType, PT_UNICODE);
        type.Value.lpszW = const_cast<wchar_t *>(L"SMTP");
        HRESULT hr = inner->SetProps(1, &type, nullptr);
        ObjectLog::Comment()(L"Set PR_CONTACT_EMAIL1_ADDRTYPE to 'SMTP'.  hr: %x", static_cast<unsigned>(hr));
    }
}

}  // namespace Korvex::Store::MessageProps
