#include "Mapi/MapiUtil.h"

#include <mapiutil.h>

#include <zlib.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "Base/StringUtil.h"
#include "KorvexTrace.h"
#include "Mapi/Memory.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\MapiUtil.cpp";

// A new value array for element props[index] of the type, one longer, linked to props; null (logged)
// when the element is of another type or the allocation fails.
void *GrownArray(SPropValue *props, ULONG index, ULONG type, size_t elementSize, const wchar_t *function)
{
    if (!props) {
        KVX_RPC_ERROR(function)(L"invalid property array");
        return nullptr;
    }
    SPropValue &element = props[index];
    if (PROP_TYPE(element.ulPropTag) != type) {
        KVX_RPC_ERROR(function)(L"property %08x is not of type %04x", element.ulPropTag, type);
        return nullptr;
    }
    const ULONG count = element.Value.MVl.cValues;
    void *grown = nullptr;
    const ULONGLONG bytes = (static_cast<ULONGLONG>(count) + 1) * elementSize;
    if (bytes > ULONG_MAX || FAILED(Memory::AllocateMore(static_cast<ULONG>(bytes), props, &grown)) || !grown) {
        KVX_RPC_ERROR(function)(L"AllocateMore failed");
        return nullptr;
    }
    // Every multi-valued form holds a count and a pointer at the same places.
    const void *old = element.Value.MVl.lpl;
    if (count && old) {
        std::memcpy(grown, old, count * elementSize);
    }
    return grown;
}

void AppendLong(SPropValue *props, ULONG index, const ULONG *value)
{
    auto *grown = static_cast<LONG *>(GrownArray(props, index, PT_MV_LONG, sizeof(LONG), L"Korvex::Mapi::ExtendMVLong"));
    if (!grown) {
        return;
    }
    SLongArray &values = props[index].Value.MVl;
    LONG added = 0;
    if (value) {
        added = static_cast<LONG>(*value);
    } else if (values.cValues && values.lpl) {
        added = values.lpl[0];
    }
    grown[values.cValues] = added;
    values.lpl = grown;
}

HRESULT CopyValues(ULONG count, SPropValue *source, void *parent, SPropValue *&copy)
{
    copy = nullptr;
    if (!source || !count) {
        return E_INVALIDARG;
    }
    ULONG bytes = 0;
    if (FAILED(ScCountProps(static_cast<int>(count), source, &bytes))) {
        return E_INVALIDARG;
    }
    void *block = nullptr;
    if (FAILED(Memory::AllocateMore(bytes, parent, &block)) || !block) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(ScCopyProps(static_cast<int>(count), source, block, nullptr))) {
        return E_INVALIDARG;
    }
    copy = static_cast<SPropValue *>(block);
    return S_OK;
}

HRESULT CopyInto(const SRestriction &source, SRestriction &target, void *parent);

// A new restriction linked to parent, filled from source.
HRESULT CopyChild(const SRestriction *source, SRestriction *&target, void *parent)
{
    target = nullptr;
    if (!source) {
        return E_INVALIDARG;
    }
    void *block = nullptr;
    if (FAILED(Memory::AllocateMore(sizeof(SRestriction), parent, &block)) || !block) {
        return E_OUTOFMEMORY;
    }
    target = static_cast<SRestriction *>(block);
    return CopyInto(*source, *target, parent);
}

HRESULT CopyInto(const SRestriction &source, SRestriction &target, void *parent)
{
    target = source;
    switch (source.rt) {
    case RES_AND:
    case RES_OR: {
        const ULONG count = source.res.resAnd.cRes;
        target.res.resAnd.lpRes = nullptr;
        if (!count) {
            return S_OK;
        }
        if (!source.res.resAnd.lpRes) {
            return E_INVALIDARG;
        }
        void *block = nullptr;
        if (FAILED(Memory::AllocateMore(count * sizeof(SRestriction), parent, &block)) || !block) {
            return E_OUTOFMEMORY;
        }
        auto *children = static_cast<SRestriction *>(block);
        target.res.resAnd.lpRes = children;
        for (ULONG i = 0; i < count; ++i) {
            const HRESULT hr = CopyInto(source.res.resAnd.lpRes[i], children[i], parent);
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    }
    case RES_NOT:
        return CopyChild(source.res.resNot.lpRes, target.res.resNot.lpRes, parent);
    case RES_SUBRESTRICTION:
        return CopyChild(source.res.resSub.lpRes, target.res.resSub.lpRes, parent);
    case RES_CONTENT:
        return CopyValues(1, source.res.resContent.lpProp, parent, target.res.resContent.lpProp);
    case RES_PROPERTY:
        return CopyValues(1, source.res.resProperty.lpProp, parent, target.res.resProperty.lpProp);
    case RES_COMMENT: {
        HRESULT hr = CopyValues(source.res.resComment.cValues, source.res.resComment.lpProp, parent,
                                target.res.resComment.lpProp);
        if (FAILED(hr)) {
            return hr;
        }
        target.res.resComment.lpRes = nullptr;
        return source.res.resComment.lpRes ? CopyChild(source.res.resComment.lpRes, target.res.resComment.lpRes, parent)
                                           : S_OK;
    }
    case RES_COMPAREPROPS:
    case RES_BITMASK:
    case RES_SIZE:
    case RES_EXIST:
        return S_OK;
    default:
        return E_INVALIDARG;
    }
}

std::wstring HexText(const std::vector<BYTE> &bytes)
{
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(bytes.size() * 2);
    for (BYTE b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

// The characters of a text value, never past its bytes (an odd last byte is dropped) nor past
// its first terminator.
std::wstring TextOf(const std::vector<BYTE> &bytes, size_t from, size_t &next)
{
    const size_t chars = bytes.size() / sizeof(wchar_t);
    const auto *all = reinterpret_cast<const wchar_t *>(bytes.data());
    size_t end = from;
    while (end < chars && all[end] != L'\0') {
        ++end;
    }
    next = end + 1;
    return std::wstring(all + from, all + end);
}

template <class T>
bool Number(const std::vector<BYTE> &bytes, T &value)
{
    if (bytes.size() < sizeof(T)) {
        return false;
    }
    std::memcpy(&value, bytes.data(), sizeof(T));
    return true;
}

}  // namespace

void ExtendMVLong(SPropValue *props, ULONG index, ULONG value)
{
    AppendLong(props, index, &value);
}

void ExtendMVLong(SPropValue *props, ULONG index)
{
    AppendLong(props, index, nullptr);
}

void ExtendMVUnicode(SPropValue *props, ULONG index, wchar_t *text)
{
    auto *grown = static_cast<wchar_t **>(
        GrownArray(props, index, PT_MV_UNICODE, sizeof(wchar_t *), L"Korvex::Mapi::ExtendMVUnicode"));
    if (!grown) {
        return;
    }
    SWStringArray &values = props[index].Value.MVszW;
    const wchar_t *source = text;
    if (!source) {
        source = values.cValues && values.lppszW && values.lppszW[0] ? values.lppszW[0] : L"";
    }
    wchar_t *copy = nullptr;
    Memory::CopyStringMore(copy, source, props);
    if (!copy) {
        KVX_RPC_ERROR(L"Korvex::Mapi::ExtendMVUnicode")(L"AllocateMore failed");
        return;
    }
    grown[values.cValues] = copy;
    values.lppszW = grown;
}

void ExtendMVBinary(SPropValue *props, ULONG index, ULONG cb, BYTE *data)
{
    const wchar_t *function = L"Korvex::Mapi::ExtendMVBinary";
    auto *grown = static_cast<SBinary *>(GrownArray(props, index, PT_MV_BINARY, sizeof(SBinary), function));
    if (!grown) {
        return;
    }
    SBinaryArray &values = props[index].Value.MVbin;
    SBinary source{cb, data};
    if (!data) {
        source = values.cValues && values.lpbin ? values.lpbin[0] : SBinary{0, nullptr};
    }
    SBinary added{0, nullptr};
    if (source.cb && source.lpb) {
        void *block = nullptr;
        if (FAILED(Memory::AllocateMore(source.cb, props, &block)) || !block) {
            KVX_RPC_ERROR(function)(L"AllocateMore failed");
            return;
        }
        std::memcpy(block, source.lpb, source.cb);
        added = SBinary{source.cb, static_cast<BYTE *>(block)};
    }
    grown[values.cValues] = added;
    values.lpbin = grown;
}

HRESULT CopySRestriction(SRestriction *source, SRestriction **out)
{
    if (!out) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (!source) {
        return S_OK;
    }
    void *block = nullptr;
    if (FAILED(Memory::AllocateBuffer(sizeof(SRestriction), &block)) || !block) {
        return E_OUTOFMEMORY;
    }
    auto *copy = static_cast<SRestriction *>(block);
    const HRESULT hr = CopyInto(*source, *copy, block);
    if (FAILED(hr)) {
        Memory::FreeBuffer(block);
        return hr;
    }
    *out = copy;
    return S_OK;
}

BOOL InitializeMessageId(wchar_t *out, ULONG size)
{
    static Util::CriticalSection lock;
    static wchar_t host[2048] = {};
    static ULONG sequence = 0;
    ULONG number = 0;
    {
        Util::AutoCriticalSection guard(lock);
        if (!host[0]) {
            DWORD chars = ARRAYSIZE(host);
            if (!GetComputerNameExW(ComputerNameDnsFullyQualified, host, &chars) || !host[0]) {
                chars = ARRAYSIZE(host);
                if (!GetComputerNameW(host, &chars) || !host[0]) {
                    wcscpy(host, L"localhost");
                }
            }
        }
        number = ++sequence;
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    if (out && size) {
        _snwprintf(out, size, L"<%08x.%08x.%08x@%s>", static_cast<unsigned>(now.dwLowDateTime),
                   static_cast<unsigned>(GetCurrentThreadId()), static_cast<unsigned>(number), host);
        out[size - 1] = L'\0';
    }
    return TRUE;
}

long CRC32(long crc, BYTE *data, ULONG length)
{
    if (!data) {
        return crc;
    }
    return static_cast<long>(crc32(static_cast<uLong>(static_cast<unsigned long>(crc)), data, length));
}

HRESULT UnwrapStoreEntryID(ULONG cb, BYTE *entryId, const MAPIUID &provider, ULONG &innerLength, ENTRYID *&inner)
{
    innerLength = 0;
    inner = nullptr;
    if (!entryId || !cb) {
        return MAPI_E_INVALID_ENTRYID;
    }
    const char *bytes = reinterpret_cast<const char *>(entryId);
    const char *found = memmem(bytes, cb, reinterpret_cast<const char *>(&provider), sizeof(provider));
    if (!found || found - bytes < 5) {
        return MAPI_E_INVALID_ENTRYID;
    }
    const ULONG start = static_cast<ULONG>(found - bytes) - 4;
    innerLength = cb - start;
    inner = reinterpret_cast<ENTRYID *>(entryId + start);
    return S_OK;
}

HRESULT UnwrapStoreEntryID(SPropValue *value, const MAPIUID &provider, ULONG &innerLength, ENTRYID *&inner)
{
    innerLength = 0;
    inner = nullptr;
    if (!value || (value->ulPropTag != PR_ENTRYID && value->ulPropTag != PR_STORE_ENTRYID)) {
        return MAPI_E_INVALID_ENTRYID;
    }
    return UnwrapStoreEntryID(value->Value.bin.cb, value->Value.bin.lpb, provider, innerLength, inner);
}

void DecodeNID(long nodeId, long &index, BYTE &type)
{
    type = static_cast<BYTE>(nodeId & 0x1F);
    index = nodeId >> 5;
}

std::wstring RegValueText(const Util::RegValue &value)
{
    const std::vector<BYTE> &bytes = value.Data();
    size_t next = 0;
    switch (value.GetType()) {
    case REG_NONE:
        return L"<REG_NONE>";
    case REG_SZ:
    case REG_EXPAND_SZ:
        return TextOf(bytes, 0, next);
    case REG_DWORD: {
        DWORD number = 0;
        return Number(bytes, number) ? std::to_wstring(number) : HexText(bytes);
    }
    case REG_QWORD: {
        ULONGLONG number = 0;
        return Number(bytes, number) ? std::to_wstring(number) : HexText(bytes);
    }
    case REG_MULTI_SZ: {
        std::wstring text;
        const size_t chars = bytes.size() / sizeof(wchar_t);
        for (size_t at = 0; at < chars;) {
            std::wstring one = TextOf(bytes, at, next);
            if (one.empty()) {
                break;  // the list ends at its first empty text
            }
            text += one + L"\n";
            at = next;
        }
        return text;
    }
    case REG_BINARY:
        return HexText(bytes);
    case REG_LINK:
        return L"REG_LINK: " + HexText(bytes);
    default:
        return L"Unknown reg type (" + std::to_wstring(value.GetType()) + L"): " + HexText(bytes);
    }
}

Util::RegValue QueryRegValue(Util::RegKey &key, const wchar_t *name)
{
    Util::RegValue value;
    if (key.QueryValue(name, value) != ERROR_SUCCESS) {
        value.Clear();
    }
    return value;
}

std::wstring StripUtcPrefix(const std::wstring &displayName)
{
    if (displayName.compare(0, 4, L"(utc") == 0 || displayName.compare(0, 4, L"(gmt") == 0) {
        return displayName.substr(4);
    }
    return displayName;
}

}  // namespace Korvex::Mapi
