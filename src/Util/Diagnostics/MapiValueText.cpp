#include "Diagnostics/MapiValueText.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <atomic>
#include <string>

#include "Base/StringUtil.h"
#include "Diagnostics/ErrorText.h"
#include "Diagnostics/Names/MapiNameTables.h"

using namespace Korvex::Util::NameTables;

namespace {

constexpr size_t kPropNameChars = 50;
constexpr ULONG kBinaryLimit = 1000;
constexpr size_t kFlagBufferChars = 512;
constexpr size_t kIidBufferChars = 40;
constexpr size_t kEntryIdBufferBytes = 4096;
constexpr ULONG kEntryIdMaxBytes = 2045;
constexpr size_t kRowValueChars = 254;

const wchar_t kSecretText[] = L"*****";
const wchar_t kUnknownPropType[] = L"<unknown prop type>";
const wchar_t kNullString[] = L"<null string>";
const wchar_t kEmptyString[] = L"<0 length string>";

constexpr ULONG kPrHtmlBinary = 0x10130102;
constexpr ULONG kPrStoreSupportMask = 0x340D0003;

// The protected password and the two-factor trusted-device token of the profile.
constexpr ULONG kBuiltInSecretIds[] = {0x6642, 0x668C};
// Numeric names of secret named properties: the passwords of folder grants and of conference servers.
constexpr long kSecretNamedNumbers[] = {0x8504, 0x8249};

// One bit per property id that a store assigned to a secret named property.
std::atomic<unsigned> g_markedSecretIds[0x10000 / 32];

// The calling thread's result buffers.
thread_local wchar_t t_iidText[kIidBufferChars];
thread_local char t_entryIdText[2][kEntryIdBufferBytes];
thread_local unsigned t_entryIdNext;
thread_local wchar_t t_logonFlagsText[kFlagBufferChars];
thread_local wchar_t t_serviceFlagsText[kFlagBufferChars];
thread_local wchar_t t_notifyFlagsText[kFlagBufferChars];
thread_local wchar_t t_tentFlagsText[kFlagBufferChars];

wchar_t *NewText(const std::wstring &text)
{
    wchar_t *copy = new wchar_t[text.size() + 1];
    wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Copies the text into a buffer of the calling thread, cut to fit.
template <size_t N>
const wchar_t *ToThreadBuffer(wchar_t (&buffer)[N], const std::wstring &text)
{
    size_t length = text.size() < N - 1 ? text.size() : N - 1;
    wmemcpy(buffer, text.c_str(), length);
    buffer[length] = 0;
    return buffer;
}

std::wstring Format(const wchar_t *format, ...)
{
    wchar_t buffer[128];
    va_list args;
    va_start(args, format);
    int written = _vsnwprintf(buffer, 127, format, args);
    va_end(args);
    buffer[127] = 0;
    return written < 0 ? std::wstring(buffer) : std::wstring(buffer, static_cast<size_t>(written));
}

std::wstring JoinedFlags(const FlagName *names, ULONG flags)
{
    std::wstring text;
    int count = 0;
    for (const FlagName *row = names; row->name; ++row) {
        AppendFlagName(text, count, flags, row->bit, row->name);
    }
    return text;
}

// Names that carry their own trailing space, simply concatenated.
std::wstring ConcatenatedFlags(const FlagName *names, ULONG flags)
{
    std::wstring text;
    for (const FlagName *row = names; row->name; ++row) {
        if (flags & row->bit) {
            text += row->name;
        }
    }
    return text;
}

wchar_t *NewFixedText(const std::wstring &text, size_t chars)
{
    wchar_t *buffer = new wchar_t[chars]();
    size_t length = text.size() < chars - 1 ? text.size() : chars - 1;
    wmemcpy(buffer, text.c_str(), length);
    return buffer;
}

std::wstring TypeName(ULONG tag)
{
    ULONG type = tag & 0xEFFF;
    const wchar_t *name = PropTypeNames().Find(static_cast<long>(type));
    std::wstring base = name ? std::wstring(name) : Format(L"PT_UNKNOWN(0x%04x)", type);
    if (!(tag & MV_FLAG)) {
        return base;
    }
    return L"PT_MV_" + base.substr(3);  // every name begins with "PT_"
}

std::wstring IdName(ULONG tag)
{
    ULONG id = tag >> 16;
    ULONG type = tag & 0xFFFF;
    std::wstring text;
    if (const wchar_t *name = PropIdNames().Find(static_cast<long>(id))) {
        text = name;
    } else if (id == 0x6670) {
        text = type == PT_BINARY ? L"PR_LONGTERM_ENTRYID_FROM_TABLE" : L"PR_KORVEX_PERSONA_FROM";
    } else if (id == 0x6672) {
        text = type == PT_BINARY ? L"PR_SHORTTERM_ENTRYID_FROM_OBJECT" : L"PR_MEMBER_NAME|PR_KORVEX_PERSONA_REPLYTO";
    } else if (id == 0x6673) {
        text = type == PT_LONG ? L"PR_MEMBER_RIGHTS" : L"PR_KORVEX_PERSONA_REPLYTO_NAME";
    } else {
        text = Format(id < 0x8000 ? L"UNKNOWN (%x)" : L"Named (%x)", id);
    }
    if (text.size() > kPropNameChars) {
        text.resize(kPropNameChars);
    }
    return text;
}

std::wstring BinaryString(ULONG size, const BYTE *bytes, ULONG limit)
{
    if (size == 0) {
        return L"cb:0;";
    }
    if (!bytes) {
        return Format(L"cb:%x lpb:<NULL>", size);
    }
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    ULONG shown = size < limit ? size : limit;
    std::wstring text = Format(L"%lu;", size);
    text.reserve(text.size() + 2 * static_cast<size_t>(shown) + 3);
    for (ULONG i = 0; i < shown; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0xF];
    }
    if (size > limit) {
        text += L"...";
    }
    return text;
}

std::wstring FromAnsi(const char *bytes, int length)
{
    if (length <= 0) {
        return std::wstring();
    }
    int needed = MultiByteToWideChar(CP_ACP, 0, bytes, length, nullptr, 0);
    if (needed <= 0) {
        return std::wstring();
    }
    std::wstring text(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes, length, text.data(), needed);
    return text;
}

std::wstring NarrowText(const char *text)
{
    if (!text) {
        return kNullString;
    }
    if (!*text) {
        return kEmptyString;
    }
    return FromAnsi(text, static_cast<int>(strlen(text)));
}

std::wstring WideText(const wchar_t *text)
{
    if (!text) {
        return kNullString;
    }
    if (!*text) {
        return kEmptyString;
    }
    return text;
}

std::wstring LongText(LONG value)
{
    return Format(L"x%lx or %ld", static_cast<unsigned long>(value), static_cast<long>(value));
}

std::wstring DoubleText(double value)
{
    char buffer[64] = {};
    _gcvt(value, 6, buffer);
    wchar_t *wide = Korvex::Util::AnsiiToUnicode(buffer, CP_ACP);
    std::wstring text(wide);
    Korvex::Util::FreeConvertedString(wide);
    return text;
}

std::wstring TimeText(const FILETIME &time)
{
    SYSTEMTIME utc = {};
    SYSTEMTIME local = {};
    if (!FileTimeToSystemTime(&time, &utc)) {
        return L"<invalid time>";
    }
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        local = utc;
    }
    return Format(L"UTC %d/%d/%d %02d:%02d:%02d    LCL %d/%d/%d %02d:%02d:%02d", utc.wMonth, utc.wDay, utc.wYear,
                  utc.wHour, utc.wMinute, utc.wSecond, local.wMonth, local.wDay, local.wYear, local.wHour,
                  local.wMinute, local.wSecond);
}

std::wstring ErrorName(SCODE code)
{
    wchar_t *name = MapiErrorToString(code);
    std::wstring text(name);
    delete[] name;
    return text;
}

std::wstring SingleValueText(const SPropValue &value)
{
    switch (PROP_TYPE(value.ulPropTag)) {
    case PT_I2:
        return std::to_wstring(value.Value.i);
    case PT_LONG:
        return LongText(value.Value.l);
    case PT_R4:
        return DoubleText(value.Value.flt);
    case PT_DOUBLE:
        return DoubleText(value.Value.dbl);
    case PT_CURRENCY:
        return L"<currency not impl>";
    case PT_APPTIME:
        return L"<apptime not impl>";
    case PT_ERROR:
        return ErrorName(value.Value.err);
    case PT_BOOLEAN:
        return (value.Value.b & 0xFFFF) ? L"True" : L"False";
    case PT_I8:
        return std::to_wstring(value.Value.li.QuadPart);
    case PT_STRING8:
        return NarrowText(value.Value.lpszA);
    case PT_UNICODE:
        return WideText(value.Value.lpszW);
    case PT_SYSTIME:
        return TimeText(value.Value.ft);
    case PT_CLSID:
        return IIDString(value.Value.lpguid);
    case PT_BINARY:
        if (value.ulPropTag == kPrHtmlBinary) {
            if (!value.Value.bin.lpb) {
                return kNullString;
            }
            if (value.Value.bin.cb == 0) {
                return kEmptyString;
            }
            // Bounded by the count: the bytes carry no terminator.
            return FromAnsi(reinterpret_cast<const char *>(value.Value.bin.lpb),
                            static_cast<int>(value.Value.bin.cb & 0x7FFFFFFF));
        }
        return BinaryString(value.Value.bin.cb, value.Value.bin.lpb, kBinaryLimit);
    default:
        return kUnknownPropType;
    }
}

template <typename T, typename Element>
std::wstring ElementList(ULONG count, const T *elements, Element element)
{
    std::wstring text = std::to_wstring(count) + L":";
    if (count && !elements) {
        return text + L"<null array>;";
    }
    for (ULONG i = 0; i < count; ++i) {
        text += L"(" + element(elements[i]) + L") ";
    }
    return text + L";";
}

std::wstring MultiValueText(const SPropValue &value)
{
    const _PV &v = value.Value;
    switch (PROP_TYPE(value.ulPropTag)) {
    case PT_MV_I2:
        return ElementList(v.MVi.cValues, v.MVi.lpi, [](short e) { return std::to_wstring(e); });
    case PT_MV_LONG:
        return ElementList(v.MVl.cValues, v.MVl.lpl, [](LONG e) { return LongText(e); });
    case PT_MV_R4:
        return ElementList(v.MVflt.cValues, v.MVflt.lpflt, [](float e) { return DoubleText(e); });
    case PT_MV_DOUBLE:
        return ElementList(v.MVdbl.cValues, v.MVdbl.lpdbl, [](double e) { return DoubleText(e); });
    case PT_MV_CURRENCY:
        return ElementList(v.MVcur.cValues, v.MVcur.lpcur,
                           [](const CURRENCY &) { return std::wstring(L"<currency not impl>"); });
    case PT_MV_APPTIME:
        return ElementList(v.MVat.cValues, v.MVat.lpat, [](double) { return std::wstring(L"<apptime not impl>"); });
    case PT_MV_I8:
        return ElementList(v.MVli.cValues, v.MVli.lpli,
                           [](const LARGE_INTEGER &e) { return std::to_wstring(e.QuadPart); });
    case PT_MV_STRING8:
        return ElementList(v.MVszA.cValues, v.MVszA.lppszA, [](const char *e) { return NarrowText(e); });
    case PT_MV_UNICODE:
        return ElementList(v.MVszW.cValues, v.MVszW.lppszW, [](const wchar_t *e) { return WideText(e); });
    case PT_MV_SYSTIME:
        return ElementList(v.MVft.cValues, v.MVft.lpft, [](const FILETIME &e) { return TimeText(e); });
    case PT_MV_CLSID:
        return ElementList(v.MVguid.cValues, v.MVguid.lpguid,
                           [](const GUID &e) { return std::wstring(IIDString(e)); });
    case PT_MV_BINARY:
        return ElementList(v.MVbin.cValues, v.MVbin.lpbin,
                           [](const SBinary &e) { return BinaryString(e.cb, e.lpb, kBinaryLimit); });
    default: {
        // Every multi-valued array starts with its count; the elements are not read.
        std::wstring text = std::to_wstring(v.MVl.cValues) + L":";
        for (ULONG i = 0; i < v.MVl.cValues; ++i) {
            text += std::wstring(L"(") + kUnknownPropType + L") ";
        }
        return text + L";";
    }
    }
}

std::wstring ValueText(const SPropValue *value)
{
    if (!value) {
        return L"<err: null prop val pointer>";
    }
    // Before anything reads the contents: a secret of any type, multi-valued ones included.
    if (Korvex::Util::IsSecretPropId(PROP_ID(value->ulPropTag))) {
        return kSecretText;
    }
    if (value->ulPropTag & MV_FLAG) {
        return MultiValueText(*value);
    }
    std::wstring text = SingleValueText(*value);
    if (value->ulPropTag == kPrStoreSupportMask) {
        wchar_t *mask = StoreSupportMaskText(static_cast<ULONG>(value->Value.l));
        text += L" ";
        text += mask;
        delete[] mask;
    }
    return text;
}

bool IsSecretNamedNumber(long number)
{
    for (long secret : kSecretNamedNumbers) {
        if (secret == number) {
            return true;
        }
    }
    return false;
}

bool SameTail(const GUID &a, const GUID &b)
{
    return a.Data2 == b.Data2 && a.Data3 == b.Data3 && memcmp(a.Data4, b.Data4, sizeof(a.Data4)) == 0;
}

}  // namespace

const wchar_t *IIDString(const GUID &iid)
{
    for (size_t i = 0; i < kInterfaceNameCount; ++i) {
        if (IsEqualGUID(kInterfaceNames[i].guid, iid)) {
            return kInterfaceNames[i].name;
        }
    }
    static const GUID kPropertyGuidBase = {0x00000000, 0x6585, 0x11D3, {0xB6, 0x19, 0x00, 0xAA, 0x00, 0x4B, 0x9C, 0x30}};
    static const GUID kMapiGuidBase = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    std::wstring text;
    if (SameTail(iid, kPropertyGuidBase)) {
        text = Format(L"PROPERTY_GUID(%04x, %04x)", iid.Data1 & 0xFFFF, iid.Data1 >> 16);
    } else if (SameTail(iid, kMapiGuidBase) && iid.Data1 >= 0x00020300 && iid.Data1 <= 0x000203FF) {
        text = Format(iid.Data1 < 0x00020380 ? L"Unknown MAPI Interface (%02x)" : L"Unknown MAPI Property Set (%02x)",
                      iid.Data1 & 0xFF);
    } else {
        text = Format(L"{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", static_cast<unsigned long>(iid.Data1),
                      iid.Data2, iid.Data3, iid.Data4[0], iid.Data4[1], iid.Data4[2], iid.Data4[3], iid.Data4[4],
                      iid.Data4[5], iid.Data4[6], iid.Data4[7]);
    }
    return ToThreadBuffer(t_iidText, text);
}

const wchar_t *IIDString(const GUID *iid)
{
    return iid ? IIDString(*iid) : L"null";
}

const char *EntryIdPrintable(ULONG size, const ENTRYID *entryId)
{
    if (!entryId) {
        return "<NULL>";
    }
    if (size == 0) {
        return "<EMPTY>";
    }
    // Always hexadecimal and bounded by the count: an id is never read as a terminated text.
    static const char kHex[] = "0123456789ABCDEF";
    char *buffer = t_entryIdText[t_entryIdNext];
    t_entryIdNext ^= 1;
    const BYTE *bytes = reinterpret_cast<const BYTE *>(entryId);
    ULONG shown = size < kEntryIdMaxBytes ? size : kEntryIdMaxBytes;
    for (ULONG i = 0; i < shown; ++i) {
        buffer[2 * i] = kHex[bytes[i] >> 4];
        buffer[2 * i + 1] = kHex[bytes[i] & 0xF];
    }
    buffer[2 * shown] = 0;
    return buffer;
}

const wchar_t *TransportLogonFlags(ULONG flags)
{
    return ToThreadBuffer(t_logonFlagsText, JoinedFlags(kTransportLogonFlagNames, flags));
}

const wchar_t *const KMServiceEntryContext[8] = {L"",
                                                  L"MSG_SERVICE_INSTALL",
                                                  L"MSG_SERVICE_CREATE",
                                                  L"MSG_SERVICE_CONFIGURE",
                                                  L"MSG_SERVICE_DELETE",
                                                  L"MSG_SERVICE_UNINSTALL",
                                                  L"MSG_SERVICE_PROVIDER_CREATE",
                                                  L"MSG_SERVICE_PROVIDER_DELETE"};

const wchar_t *KMServiceEntryFlags(ULONG flags)
{
    return ToThreadBuffer(t_serviceFlagsText, JoinedFlags(kServiceEntryFlagNames, flags));
}

const wchar_t *TransportNotifyFlags(ULONG flags)
{
    return ToThreadBuffer(t_notifyFlagsText, JoinedFlags(kTransportNotifyFlagNames, flags));
}

const wchar_t *TentFlags(BYTE flags)
{
    return ToThreadBuffer(t_tentFlagsText, JoinedFlags(kTentFlagNames, flags));
}

const wchar_t *NidType(BYTE type)
{
    const wchar_t *name = FindName(kNidTypeNames, type);
    return name ? name : L"";
}

wchar_t *SaveChangesFlagToString(ULONG flags)
{
    return NewFixedText(ConcatenatedFlags(kSaveChangesFlagNames, flags), kFlagBufferChars);
}

wchar_t *FlushQueuesFlagsText(ULONG flags)
{
    return NewFixedText(ConcatenatedFlags(kFlushQueuesFlagNames, flags), kFlagBufferChars);
}

wchar_t *PropTypeText(ULONG tag)
{
    return NewText(TypeName(tag));
}

wchar_t *PropIdText(ULONG tag)
{
    return NewText(IdName(tag));
}

wchar_t *PropTagText(ULONG tag)
{
    return NewText(L"Id(" + IdName(tag) + L") Type(" + TypeName(tag) + L")");
}

wchar_t *PropValueText(const SPropValue *value)
{
    return NewText(ValueText(value));
}

wchar_t *BinaryText(ULONG size, const BYTE *bytes, ULONG limit)
{
    return NewText(BinaryString(size, bytes, limit));
}

wchar_t *StoreSupportMaskText(ULONG mask)
{
    std::wstring text;
    for (const FlagName *row = kStoreSupportMaskNames; row->name; ++row) {
        if (mask & row->bit) {
            if (!text.empty()) {
                text += L" | ";
            }
            text += row->name;
        }
    }
    return NewText(text);
}

wchar_t *StatusCodeText(ULONG status)
{
    return NewText(JoinedFlags(kStatusCodeNames, status));
}

wchar_t *CreateFolderFlagsText(ULONG flags)
{
    return NewText(JoinedFlags(kCreateFolderFlagNames, flags));
}

wchar_t *FuzzyLevelText(ULONG level)
{
    const wchar_t *option = FindName(kFuzzyOptionNames, static_cast<long>(level & 0xFFFF0000));
    const wchar_t *match = FindName(kFuzzyMatchNames, static_cast<long>(level & 0xFFFF));
    std::wstring text = match ? match : L"";
    if (option) {
        text = std::wstring(option) + L" " + text;
    }
    return NewText(text);
}

wchar_t *RelopText(ULONG relop)
{
    const wchar_t *name = relop <= 0x7FFFFFFF ? FindName(kRelopNames, static_cast<long>(relop)) : nullptr;
    return NewText(name ? name : L"Unknown");
}

wchar_t *BitmaskRelopText(ULONG relop)
{
    const wchar_t *name = relop <= 0x7FFFFFFF ? FindName(kBitmaskRelopNames, static_cast<long>(relop)) : nullptr;
    return NewText(name ? name : L"Unknown");
}

const wchar_t *NamedPropName(long number, const wchar_t *messageClass)
{
    if (const wchar_t *name = NamedPropNames().Find(number)) {
        return name;
    }
    // Numbers that the system's set and Outlook's contact and task sets both use.
    struct ByClass {
        long number;
        const wchar_t *contact;
        const wchar_t *task;
        const wchar_t *appointment;
        const wchar_t *other;
    };
    static const ByClass kByClass[] = {
        {0x8005, L"PR_CONTACT_FILEAS", L"PR_KORVEX_CHANGE_OP", L"PR_KORVEX_CHANGE_OP", L"PR_KORVEX_CHANGE_OP"},
        {0x8006, L"PR_CONTACT_FILEAS_ID", L"PR_KORVEX_CHANGE_TIME", L"PR_KORVEX_CHANGE_TIME", L"PR_KORVEX_CHANGE_TIME"},
        {0x8101, L"PR_KORVEX_CONV_ID", L"PR_TASK_STATUS", L"PR_KORVEX_CONV_ID", L"PR_KORVEX_CONV_ID"},
        {0x8102, L"PR_KORVEX_PARENT_FID", L"PR_TASK_PERCENT_COMPLETE", L"PR_TASK_PERCENT_COMPLETE",
         L"PR_KORVEX_PARENT_FID"},
        {0x8110, L"PR_KORVEX_MAPI_ID", L"ActualWork", L"ActualWork", L"PR_KORVEX_MAPI_ID"},
        {0x8111, L"PR_KORVEX_ITEM_TYPED", L"TotalWork", L"TotalWork", L"PR_KORVEX_ITEM_TYPED"},
    };
    for (const ByClass &row : kByClass) {
        if (row.number != number) {
            continue;
        }
        if (messageClass && _wcsicmp(messageClass, L"ipm.contact") == 0) {
            return row.contact;
        }
        if (messageClass && _wcsicmp(messageClass, L"ipm.task") == 0) {
            return row.task;
        }
        if (messageClass && _wcsicmp(messageClass, L"ipm.appointment") == 0) {
            return row.appointment;
        }
        return row.other;
    }
    return L"<Unknown Named Prop>";
}

void GetMPropValue(const SPropValue *value, long number, const wchar_t *messageClass, std::wstring &name,
                   std::wstring &propId, std::wstring &namedNumber, std::wstring &type, std::wstring &valueText)
{
    name = NamedPropName(number, messageClass);
    ULONG tag = value ? value->ulPropTag : 0;
    propId = Format(L"0x%04lx", static_cast<unsigned long>(tag >> 16));
    namedNumber = Format(L"0x%04lx", static_cast<unsigned long>(number));
    type = TypeName(tag);
    valueText = IsSecretNamedNumber(number) ? std::wstring(kSecretText) : ValueText(value);
    if (valueText.size() > kRowValueChars) {
        valueText.resize(kRowValueChars);
    }
}

void AppendFlagName(std::wstring &text, int &count, ULONG flags, ULONG bit, const wchar_t *name)
{
    if (!(flags & bit)) {
        return;
    }
    if (count > 0) {
        text += L"|";
    }
    text += name;
    ++count;
}

namespace Korvex::Util {

void MarkSecretPropId(ULONG propId)
{
    propId &= 0xFFFF;
    g_markedSecretIds[propId / 32].fetch_or(1u << (propId % 32));
}

bool IsSecretPropId(ULONG propId)
{
    propId &= 0xFFFF;
    for (ULONG secret : kBuiltInSecretIds) {
        if (secret == propId) {
            return true;
        }
    }
    return (g_markedSecretIds[propId / 32].load(std::memory_order_relaxed) >> (propId % 32)) & 1u;
}

}  // namespace Korvex::Util
