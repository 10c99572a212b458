#include "ProfileSection.h"

#include "ProfileRegistry.h"
#include "PropertyCodec.h"
#include "RegKey.h"
#include "common/HResultError.h"
#include "core/TextFold.h"

#include <mapicode.h>
#include <mapix.h>

#include <cstring>

namespace KvxMapi::Profiles {

using KvxPlatform::HResultError;


namespace {

void Check(LSTATUS status)
{
    if (status == ERROR_SUCCESS) {
        return;
    }
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    if (status == ERROR_ACCESS_DENIED) {
        throw HResultError(MAPI_E_NO_ACCESS);
    }
    throw HResultError(MAPI_E_CALL_FAILED);
}

struct RawValue {
    std::wstring name;
    ULONG tag;
    DWORD type;
    std::vector<BYTE> data;
};

std::vector<RawValue> ReadRaw(HKEY key)
{
    std::vector<RawValue> out;
    DWORD maxName = 0;
    DWORD maxData = 0;
    Check(::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData,
                             nullptr, nullptr));
    std::vector<wchar_t> name(maxName + 2);
    std::vector<BYTE> data(maxData + 2);
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataLength = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        LSTATUS status = ::RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status == ERROR_MORE_DATA) {
            // A value grew while the section was read: take it again with room for it.
            data.resize(dataLength + 2);
            name.resize(name.size() * 2 + 2);
            --i;
            continue;
        }
        Check(status);
        RawValue raw;
        raw.name.assign(name.data(), nameLength);
        if (!PropertyCodec::ParseValueName(raw.name.c_str(), raw.tag)) {
            continue;  // not a property of the section
        }
        raw.type = type;
        raw.data.assign(data.begin(), data.begin() + dataLength);
        out.push_back(std::move(raw));
    }
    return out;
}

}  // namespace

void SectionContents::FreeBuffer::operator()(SPropValue *p) const { MAPIFreeBuffer(p); }

SectionContents::SectionContents() = default;

const SPropValue *SectionContents::Find(ULONG tag) const
{
    for (ULONG i = 0; i < m_count; ++i) {
        if (PROP_ID(m_values.get()[i].ulPropTag) == PROP_ID(tag)) {
            return &m_values.get()[i];
        }
    }
    return nullptr;
}

std::optional<std::wstring> SectionContents::Text(ULONG tag) const
{
    const SPropValue *v = Find(tag);
    if (!v) {
        return std::nullopt;
    }
    if (PROP_TYPE(v->ulPropTag) == PT_UNICODE) {
        return std::wstring(v->Value.lpszW ? v->Value.lpszW : L"");
    }
    if (PROP_TYPE(v->ulPropTag) == PT_STRING8) {
        return TextFold::Widen(v->Value.lpszA);
    }
    return std::nullopt;
}

std::optional<ULONG> SectionContents::Long(ULONG tag) const
{
    const SPropValue *v = Find(tag);
    if (!v) {
        return std::nullopt;
    }
    switch (PROP_TYPE(v->ulPropTag)) {
    case PT_LONG: return static_cast<ULONG>(v->Value.l);
    case PT_I2: return static_cast<ULONG>(static_cast<unsigned short>(v->Value.i));
    case PT_BOOLEAN: return static_cast<ULONG>(v->Value.b);
    default: return std::nullopt;
    }
}

std::optional<std::vector<BYTE>> SectionContents::Binary(ULONG tag) const
{
    const SPropValue *v = Find(tag);
    if (!v || PROP_TYPE(v->ulPropTag) != PT_BINARY) {
        return std::nullopt;
    }
    return std::vector<BYTE>(v->Value.bin.lpb, v->Value.bin.lpb + v->Value.bin.cb);
}

std::wstring ProfileSection::KeyPath() const
{
    return ProfileRegistry::ProfileKey(m_profile) + L"\\" + ProfileRegistry::UidText(m_uid);
}

bool ProfileSection::Exists() const
{
    RegKey key;
    return key.Open(HKEY_CURRENT_USER, KeyPath(), KEY_READ) == ERROR_SUCCESS;
}

void ProfileSection::Create() const
{
    if (!ProfileRegistry::Exists(m_profile)) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    RegKey key;
    Check(key.Create(HKEY_CURRENT_USER, KeyPath(), KEY_ALL_ACCESS));
}

void ProfileSection::Destroy() const
{
    LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, KeyPath().c_str());
    if (status == ERROR_SUCCESS) {
        ::RegDeleteKeyW(HKEY_CURRENT_USER, KeyPath().c_str());
    }
}

SectionContents ProfileSection::Read() const
{
    SectionContents contents;
    RegKey key;
    LSTATUS status = key.Open(HKEY_CURRENT_USER, KeyPath(), KEY_READ);
    std::vector<RawValue> raw;
    if (status == ERROR_SUCCESS) {
        raw = ReadRaw(key.Get());
    } else if (status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND) {
        Check(status);
    }
    SPropValue *values = nullptr;
    HResultError::Check(
        MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (raw.empty() ? 1 : raw.size())),
                           reinterpret_cast<void **>(&values)));
    contents.m_values.reset(values);
    ULONG n = 0;
    for (const auto &r : raw) {
        SPropValue &v = values[n];
        SCODE sc = PropertyCodec::Decode(r.tag, r.type, r.data.data(), static_cast<DWORD>(r.data.size()), v, values);
        if (sc == MAPI_E_NOT_ENOUGH_MEMORY) {
            throw HResultError(sc);
        }
        if (sc == MAPI_E_INVALID_TYPE) {
            contents.m_problems.push_back({r.name, sc});
            continue;
        }
        if (FAILED(sc)) {
            contents.m_problems.push_back({r.name, sc});
            v = {};
            v.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(r.tag));
            v.Value.err = sc;
        }
        // Two values of one id (a wide and an 8-bit string): the first one read stands.
        bool seen = false;
        for (ULONG j = 0; j < n; ++j) {
            seen = seen || PROP_ID(values[j].ulPropTag) == PROP_ID(r.tag);
        }
        if (!seen) {
            ++n;
        }
    }
    contents.m_count = n;
    return contents;
}

SCODE ProfileSection::Write(const SPropValue &value) const
{
    SPropValue stored = value;
    std::wstring wide;
    std::vector<std::wstring> wides;
    std::vector<LPWSTR> widePointers;
    const ULONG type = PROP_TYPE(value.ulPropTag);
    if (type == PT_STRING8) {
        wide = TextFold::Widen(value.Value.lpszA);
        stored.Value.lpszW = wide.data();
    } else if (type == PT_MV_STRING8) {
        for (ULONG i = 0; i < value.Value.MVszA.cValues; ++i) {
            wides.push_back(TextFold::Widen(value.Value.MVszA.lppszA[i]));
        }
        for (auto &w : wides) {
            widePointers.push_back(w.data());
        }
        stored.Value.MVszW.cValues = value.Value.MVszA.cValues;
        stored.Value.MVszW.lppszW = widePointers.data();
    }
    stored.ulPropTag = PropertyCodec::StoredTag(value.ulPropTag);
    std::vector<BYTE> data;
    SCODE sc = PropertyCodec::Encode(stored, data);
    if (FAILED(sc)) {
        return sc;
    }
    if (!ProfileRegistry::Exists(m_profile)) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    RegKey key;
    Check(key.Create(HKEY_CURRENT_USER, KeyPath(), KEY_ALL_ACCESS));
    const std::wstring name = PropertyCodec::ValueName(stored.ulPropTag);
    Check(::RegSetValueExW(key.Get(), name.c_str(), 0, REG_BINARY, data.empty() ? nullptr : data.data(),
                           static_cast<DWORD>(data.size())));
    // Values of the same id under another type are gone now.
    for (const auto &raw : ReadRaw(key.Get())) {
        if (PROP_ID(raw.tag) == PROP_ID(stored.ulPropTag) && raw.tag != stored.ulPropTag) {
            ::RegDeleteValueW(key.Get(), raw.name.c_str());
        }
    }
    return S_OK;
}

void ProfileSection::WriteAll(ULONG count, const SPropValue *values) const
{
    for (ULONG i = 0; i < count; ++i) {
        HResultError::Check(Write(values[i]));
    }
}

SCODE ProfileSection::Remove(ULONG tag) const
{
    RegKey key;
    LSTATUS status = key.Open(HKEY_CURRENT_USER, KeyPath(), KEY_ALL_ACCESS);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) {
        return MAPI_E_NOT_FOUND;
    }
    Check(status);
    SCODE result = MAPI_E_NOT_FOUND;
    for (const auto &raw : ReadRaw(key.Get())) {
        if (PROP_ID(raw.tag) == PROP_ID(tag)) {
            Check(::RegDeleteValueW(key.Get(), raw.name.c_str()));
            result = S_OK;
        }
    }
    return result;
}

}  // namespace KvxMapi::Profiles
