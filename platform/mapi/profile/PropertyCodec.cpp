#include "PropertyCodec.h"

#include <mapicode.h>
#include <mapix.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace KvxMapi::Profiles {

namespace {

enum class Shape { Fixed, Guid, Binary, String8, Unicode };

struct TypeRow {
    ULONG type;  // base type
    Shape shape;
    ULONG size;  // bytes of one element of a fixed type
    bool multiValued;
};

constexpr TypeRow kTypes[] = {
    {PT_I2, Shape::Fixed, 2, true},        {PT_LONG, Shape::Fixed, 4, true},
    {PT_R4, Shape::Fixed, 4, true},        {PT_DOUBLE, Shape::Fixed, 8, true},
    {PT_CURRENCY, Shape::Fixed, 8, true},  {PT_APPTIME, Shape::Fixed, 8, true},
    {PT_BOOLEAN, Shape::Fixed, 2, false},  {PT_I8, Shape::Fixed, 8, true},
    {PT_SYSTIME, Shape::Fixed, 8, true},   {PT_CLSID, Shape::Guid, 16, true},
    {PT_BINARY, Shape::Binary, 0, true},   {PT_STRING8, Shape::String8, 0, true},
    {PT_UNICODE, Shape::Unicode, 0, true},
};

const TypeRow *Row(ULONG type)
{
    const bool mv = (type & MV_FLAG) != 0;
    if (type & MV_INSTANCE) {
        return nullptr;
    }
    for (const auto &row : kTypes) {
        if (row.type == (type & ~MV_FLAG)) {
            return (!mv || row.multiValued) ? &row : nullptr;
        }
    }
    return nullptr;
}

// The count and the element pointer of any multi-valued member of the value union.
struct MvView {
    ULONG cValues;
    void *items;
};

MvView Mv(const SPropValue &v)
{
    MvView view{};
    std::memcpy(&view, &v.Value, sizeof view);
    return view;
}

void SetMv(SPropValue &v, ULONG count, void *items)
{
    MvView view{count, items};
    std::memcpy(&v.Value, &view, sizeof view);
}

std::wstring Widen(const char *text)
{
    if (!text || !*text) {
        return {};
    }
    int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) {
        ::MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    }
    return out;
}

std::string Narrow(const wchar_t *text, size_t length)
{
    if (length == 0) {
        return {};
    }
    int n = ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) {
        ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    }
    return out;
}

void Append(std::vector<BYTE> &data, const void *p, size_t cb)
{
    const auto *b = static_cast<const BYTE *>(p);
    data.insert(data.end(), b, b + cb);
}

void AppendUlong(std::vector<BYTE> &data, ULONG v) { Append(data, &v, sizeof v); }

ULONG ReadUlong(const BYTE *p)
{
    ULONG v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One element of a variable-size type as the bytes kept for it.
std::vector<BYTE> ElementBytes(Shape shape, const void *element)
{
    std::vector<BYTE> out;
    switch (shape) {
    case Shape::Binary: {
        const auto *bin = static_cast<const SBinary *>(element);
        if (bin->cb) {
            Append(out, bin->lpb, bin->cb);
        }
        break;
    }
    case Shape::String8: {
        std::wstring w = Widen(*static_cast<const LPSTR *>(element));
        Append(out, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
        break;
    }
    case Shape::Unicode: {
        const wchar_t *w = *static_cast<const LPWSTR *>(element);
        if (!w) {
            w = L"";
        }
        Append(out, w, (std::wcslen(w) + 1) * sizeof(wchar_t));
        break;
    }
    default:
        break;
    }
    return out;
}

void *More(ULONG cb, void *parent)
{
    void *p = nullptr;
    if (FAILED(MAPIAllocateMore(cb ? cb : 1, parent, &p))) {
        return nullptr;
    }
    return p;
}

// Decodes kept text bytes into a string of the requested width (the terminator may be missing).
SCODE DecodeText(bool wide, const BYTE *data, DWORD cb, void *&out, void *parent)
{
    if (cb % sizeof(wchar_t) != 0) {
        return MAPI_E_CORRUPT_DATA;
    }
    std::wstring text(reinterpret_cast<const wchar_t *>(data), cb / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    if (text.find(L'\0') != std::wstring::npos) {
        return MAPI_E_CORRUPT_DATA;
    }
    if (wide) {
        auto *p = static_cast<wchar_t *>(More(static_cast<ULONG>((text.size() + 1) * sizeof(wchar_t)), parent));
        if (!p) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        out = p;
    } else {
        std::string a = Narrow(text.c_str(), text.size());
        auto *p = static_cast<char *>(More(static_cast<ULONG>(a.size() + 1), parent));
        if (!p) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        std::memcpy(p, a.c_str(), a.size() + 1);
        out = p;
    }
    return S_OK;
}

// Decodes one element of a variable-size type into element (an SBinary, LPSTR or LPWSTR slot).
SCODE DecodeElement(Shape shape, const BYTE *data, DWORD cb, void *element, void *parent)
{
    if (shape == Shape::Binary) {
        auto *bin = static_cast<SBinary *>(element);
        bin->cb = cb;
        bin->lpb = static_cast<BYTE *>(More(cb, parent));
        if (!bin->lpb) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        if (cb) {
            std::memcpy(bin->lpb, data, cb);
        }
        return S_OK;
    }
    void *text = nullptr;
    SCODE sc = DecodeText(shape == Shape::Unicode, data, cb, text, parent);
    if (SUCCEEDED(sc)) {
        std::memcpy(element, &text, sizeof text);
    }
    return sc;
}

size_t SlotSize(Shape shape)
{
    return shape == Shape::Binary ? sizeof(SBinary) : sizeof(void *);
}

}  // namespace

std::wstring PropertyCodec::ValueName(ULONG tag)
{
    wchar_t name[16];
    std::swprintf(name, 16, L"%04lx%04lx", static_cast<unsigned long>(PROP_TYPE(tag)),
                  static_cast<unsigned long>(PROP_ID(tag)));
    return name;
}

bool PropertyCodec::ParseValueName(const wchar_t *name, ULONG &tag)
{
    if (!name || std::wcslen(name) != 8) {
        return false;
    }
    ULONG v = 0;
    for (int i = 0; i < 8; ++i) {
        wchar_t c = name[i];
        ULONG d;
        if (c >= L'0' && c <= L'9') {
            d = c - L'0';
        } else if (c >= L'a' && c <= L'f') {
            d = c - L'a' + 10;
        } else if (c >= L'A' && c <= L'F') {
            d = c - L'A' + 10;
        } else {
            return false;
        }
        v = (v << 4) | d;
    }
    // The name holds the type first, then the id.
    tag = PROP_TAG(v >> 16, v & 0xFFFF);
    return true;
}

ULONG PropertyCodec::StoredTag(ULONG tag)
{
    const ULONG type = PROP_TYPE(tag);
    if ((type & ~MV_FLAG) == PT_STRING8) {
        return PROP_TAG(PT_UNICODE | (type & MV_FLAG), PROP_ID(tag));
    }
    return tag;
}

SCODE PropertyCodec::Encode(const SPropValue &value, std::vector<BYTE> &data)
{
    data.clear();
    const ULONG type = PROP_TYPE(value.ulPropTag);
    const TypeRow *row = Row(type);
    if (!row) {
        return MAPI_E_INVALID_TYPE;
    }
    if (!(type & MV_FLAG)) {
        switch (row->shape) {
        case Shape::Fixed:
            Append(data, &value.Value, row->size);
            return S_OK;
        case Shape::Guid:
            if (!value.Value.lpguid) {
                return MAPI_E_INVALID_PARAMETER;
            }
            Append(data, value.Value.lpguid, sizeof(GUID));
            return S_OK;
        case Shape::Binary:
            if (value.Value.bin.cb && !value.Value.bin.lpb) {
                return MAPI_E_INVALID_PARAMETER;
            }
            data = ElementBytes(row->shape, &value.Value.bin);
            return S_OK;
        case Shape::String8:
        case Shape::Unicode:
            data = ElementBytes(row->shape, &value.Value.lpszA);
            return S_OK;
        }
    }
    const MvView mv = Mv(value);
    if (mv.cValues && !mv.items) {
        return MAPI_E_INVALID_PARAMETER;
    }
    AppendUlong(data, mv.cValues);
    if (row->shape == Shape::Fixed || row->shape == Shape::Guid) {
        Append(data, mv.items, static_cast<size_t>(row->size) * mv.cValues);
        return S_OK;
    }
    std::vector<std::vector<BYTE>> parts;
    for (ULONG i = 0; i < mv.cValues; ++i) {
        parts.push_back(ElementBytes(row->shape, static_cast<const BYTE *>(mv.items) + i * SlotSize(row->shape)));
    }
    ULONG offset = static_cast<ULONG>(sizeof(ULONG) + 2 * sizeof(ULONG) * parts.size());
    for (const auto &part : parts) {
        AppendUlong(data, static_cast<ULONG>(part.size()));
        AppendUlong(data, offset);
        offset += static_cast<ULONG>(part.size());
    }
    for (const auto &part : parts) {
        data.insert(data.end(), part.begin(), part.end());
    }
    return S_OK;
}

SCODE PropertyCodec::Decode(ULONG tag, DWORD regType, const BYTE *data, DWORD cb, SPropValue &value, void *parent)
{
    value = {};
    value.ulPropTag = tag;
    const ULONG type = PROP_TYPE(tag);
    const TypeRow *row = Row(type);
    if (!row) {
        return MAPI_E_INVALID_TYPE;
    }
    if (!(type & MV_FLAG)) {
        switch (row->shape) {
        case Shape::Fixed:
            if (regType == REG_DWORD && cb == 4 && row->size <= 4) {
                // Numbers and flags written as a DWORD by other tools.
                DWORD d = ReadUlong(data);
                if (row->size == 2) {
                    value.Value.i = static_cast<short>(d);
                } else {
                    value.Value.l = static_cast<LONG>(d);
                }
                return S_OK;
            }
            if ((regType != REG_BINARY && regType != REG_QWORD) || cb != row->size) {
                return MAPI_E_CORRUPT_DATA;
            }
            std::memcpy(&value.Value, data, row->size);
            return S_OK;
        case Shape::Guid:
            if (regType != REG_BINARY || cb != sizeof(GUID)) {
                return MAPI_E_CORRUPT_DATA;
            }
            value.Value.lpguid = static_cast<LPGUID>(More(sizeof(GUID), parent));
            if (!value.Value.lpguid) {
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
            std::memcpy(value.Value.lpguid, data, sizeof(GUID));
            return S_OK;
        case Shape::Binary:
            if (regType != REG_BINARY) {
                return MAPI_E_CORRUPT_DATA;
            }
            return DecodeElement(row->shape, data, cb, &value.Value.bin, parent);
        case Shape::String8:
        case Shape::Unicode:
            if (regType != REG_BINARY && regType != REG_SZ && regType != REG_EXPAND_SZ) {
                return MAPI_E_CORRUPT_DATA;
            }
            return DecodeElement(row->shape, data, cb, &value.Value.lpszA, parent);
        }
    }
    if (regType != REG_BINARY || cb < sizeof(ULONG)) {
        return MAPI_E_CORRUPT_DATA;
    }
    const ULONG count = ReadUlong(data);
    const bool fixed = row->shape == Shape::Fixed || row->shape == Shape::Guid;
    const size_t slot = fixed ? row->size : SlotSize(row->shape);
    if (count > (cb - sizeof(ULONG)) / (fixed ? row->size : 2 * sizeof(ULONG))) {
        return MAPI_E_CORRUPT_DATA;
    }
    void *items = More(static_cast<ULONG>(slot * count), parent);
    if (!items) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    if (fixed) {
        if (cb != sizeof(ULONG) + static_cast<size_t>(row->size) * count) {
            return MAPI_E_CORRUPT_DATA;
        }
        std::memcpy(items, data + sizeof(ULONG), static_cast<size_t>(row->size) * count);
        SetMv(value, count, items);
        return S_OK;
    }
    for (ULONG i = 0; i < count; ++i) {
        const BYTE *pair = data + sizeof(ULONG) + 2 * sizeof(ULONG) * i;
        const ULONG length = ReadUlong(pair);
        const ULONG offset = ReadUlong(pair + sizeof(ULONG));
        if (offset > cb || length > cb - offset) {
            return MAPI_E_CORRUPT_DATA;
        }
        SCODE sc = DecodeElement(row->shape, data + offset, length, static_cast<BYTE *>(items) + slot * i, parent);
        if (FAILED(sc)) {
            return sc;
        }
    }
    SetMv(value, count, items);
    return S_OK;
}

}  // namespace KvxMapi::Profiles
