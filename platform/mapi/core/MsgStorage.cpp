#include "MsgStorage.h"

#include "PropOps.h"

#include <mapicode.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace KvxMapi {

namespace {

class Writer {
public:
    void Bytes(const void *p, size_t cb) { m_out.insert(m_out.end(), static_cast<const BYTE *>(p), static_cast<const BYTE *>(p) + cb); }
    void U32(ULONG v) { Bytes(&v, 4); }
    void Blob(const void *p, ULONG cb)
    {
        U32(cb);
        Bytes(p, cb);
    }
    const std::vector<BYTE> &Data() const { return m_out; }

private:
    std::vector<BYTE> m_out;
};

class Reader {
public:
    explicit Reader(const std::vector<BYTE> &in) : m_in(in) {}
    bool Bytes(void *p, size_t cb)
    {
        if (m_at + cb > m_in.size()) {
            return false;
        }
        std::memcpy(p, m_in.data() + m_at, cb);
        m_at += cb;
        return true;
    }
    bool U32(ULONG &v) { return Bytes(&v, 4); }
    // Returns the offset of a blob inside the input.
    bool Blob(size_t &offset, ULONG &cb)
    {
        if (!U32(cb) || m_at + cb > m_in.size()) {
            return false;
        }
        offset = m_at;
        m_at += cb;
        return true;
    }

private:
    const std::vector<BYTE> &m_in;
    size_t m_at = 0;
};

HRESULT WriteStream(IStorage *stg, const wchar_t *name, const std::vector<BYTE> &data)
{
    IStream *stream = nullptr;
    HRESULT hr = stg->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream);
    if (FAILED(hr)) {
        return hr;
    }
    ULONG written = 0;
    hr = stream->Write(data.data(), static_cast<ULONG>(data.size()), &written);
    stream->Release();
    return hr;
}

HRESULT ReadStream(IStorage *stg, const wchar_t *name, std::vector<BYTE> &data)
{
    data.clear();
    IStream *stream = nullptr;
    HRESULT hr = stg->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
    if (hr == STG_E_FILENOTFOUND) {
        return S_FALSE;
    }
    if (FAILED(hr)) {
        return hr;
    }
    STATSTG st{};
    stream->Stat(&st, STATFLAG_NONAME);
    data.resize(static_cast<size_t>(st.cbSize.QuadPart));
    ULONG read = 0;
    hr = data.empty() ? S_OK : stream->Read(data.data(), static_cast<ULONG>(data.size()), &read);
    stream->Release();
    return FAILED(hr) ? hr : (read == data.size() ? S_OK : MAPI_E_CORRUPT_DATA);
}

ULONG StrBytesW(const wchar_t *s) { return static_cast<ULONG>((std::wcslen(s ? s : L"") + 1) * sizeof(WCHAR)); }
ULONG StrBytesA(const char *s) { return static_cast<ULONG>(std::strlen(s ? s : "") + 1); }

void WriteElement(Writer &w, ULONG type, const SPropValue &v)
{
    switch (type) {
    case PT_UNICODE: w.Blob(v.Value.lpszW ? v.Value.lpszW : L"", StrBytesW(v.Value.lpszW)); break;
    case PT_STRING8: w.Blob(v.Value.lpszA ? v.Value.lpszA : "", StrBytesA(v.Value.lpszA)); break;
    case PT_BINARY: w.Blob(v.Value.bin.lpb, v.Value.bin.cb); break;
    case PT_CLSID: w.Blob(v.Value.lpguid, sizeof(GUID)); break;
    default: w.Bytes(&v.Value, 8); break;
    }
}

}  // namespace

std::wstring MsgStorage::SubName(const wchar_t *prefix, ULONG number)
{
    wchar_t buffer[64];
    std::swprintf(buffer, 64, L"%ls%08X", prefix, number);
    return buffer;
}

std::vector<ULONG> MsgStorage::SubStorages(IStorage *stg, const wchar_t *prefix)
{
    std::vector<ULONG> out;
    IEnumSTATSTG *e = nullptr;
    if (FAILED(stg->EnumElements(0, nullptr, 0, &e))) {
        return out;
    }
    STATSTG st{};
    const size_t n = std::wcslen(prefix);
    while (e->Next(1, &st, nullptr) == S_OK) {
        if (st.type == STGTY_STORAGE && st.pwcsName && std::wcsncmp(st.pwcsName, prefix, n) == 0) {
            out.push_back(static_cast<ULONG>(std::wcstoul(st.pwcsName + n, nullptr, 16)));
        }
        CoTaskMemFree(st.pwcsName);
    }
    e->Release();
    return out;
}

HRESULT MsgStorage::WriteProps(IStorage *stg, const std::vector<const SPropValue *> &values)
{
    Writer w;
    w.U32(static_cast<ULONG>(values.size()));
    for (const SPropValue *v : values) {
        const ULONG type = PROP_TYPE(v->ulPropTag);
        w.U32(v->ulPropTag);
        if (!(type & MV_FLAG)) {
            WriteElement(w, type, *v);
            continue;
        }
        const ULONG n = PropOps::ElementCount(*v);
        w.U32(n);
        for (ULONG i = 0; i < n; ++i) {
            WriteElement(w, type & ~MV_FLAG, PropOps::Element(*v, i));
        }
    }
    return WriteStream(stg, L"__props", w.Data());
}

HRESULT MsgStorage::ReadProps(IStorage *stg, std::vector<BYTE> &arena, std::vector<SPropValue> &values)
{
    values.clear();
    HRESULT hr = ReadStream(stg, L"__props", arena);
    if (hr != S_OK) {
        return FAILED(hr) ? hr : S_OK;
    }
    Reader r(arena);
    ULONG count = 0;
    if (!r.U32(count)) {
        return MAPI_E_CORRUPT_DATA;
    }
    // Pointers of the values point into the arena; multi-valued arrays need their own space, kept
    // after the stream bytes (reserved up front so that the arena does not move).
    std::vector<std::vector<BYTE>> arrays;
    for (ULONG i = 0; i < count; ++i) {
        SPropValue v{};
        if (!r.U32(v.ulPropTag) || !PropOps::IsKnownType(PROP_TYPE(v.ulPropTag))) {
            return MAPI_E_CORRUPT_DATA;
        }
        const ULONG type = PROP_TYPE(v.ulPropTag);
        auto readOne = [&](ULONG t, SPropValue &out) -> bool {
            size_t offset = 0;
            ULONG cb = 0;
            switch (t) {
            case PT_UNICODE:
                if (!r.Blob(offset, cb)) return false;
                out.Value.lpszW = reinterpret_cast<LPWSTR>(arena.data() + offset);
                return true;
            case PT_STRING8:
                if (!r.Blob(offset, cb)) return false;
                out.Value.lpszA = reinterpret_cast<LPSTR>(arena.data() + offset);
                return true;
            case PT_BINARY:
                if (!r.Blob(offset, cb)) return false;
                out.Value.bin = {cb, arena.data() + offset};
                return true;
            case PT_CLSID:
                if (!r.Blob(offset, cb) || cb != sizeof(GUID)) return false;
                out.Value.lpguid = reinterpret_cast<LPGUID>(arena.data() + offset);
                return true;
            default:
                return r.Bytes(&out.Value, 8);
            }
        };
        if (!(type & MV_FLAG)) {
            if (!readOne(type, v)) {
                return MAPI_E_CORRUPT_DATA;
            }
            values.push_back(v);
            continue;
        }
        ULONG n = 0;
        if (!r.U32(n) || n > arena.size()) {
            return MAPI_E_CORRUPT_DATA;
        }
        std::vector<SPropValue> items(n);
        for (ULONG k = 0; k < n; ++k) {
            if (!readOne(type & ~MV_FLAG, items[k])) {
                return MAPI_E_CORRUPT_DATA;
            }
        }
        // Element size: the union member each multi-valued array uses.
        const ULONG base = type & ~MV_FLAG;
        const size_t elem = base == PT_I2 ? sizeof(short) : base == PT_LONG ? sizeof(LONG) : base == PT_R4 ? sizeof(float)
                          : (base == PT_UNICODE || base == PT_STRING8) ? sizeof(void *) : base == PT_BINARY ? sizeof(SBinary)
                          : base == PT_CLSID ? sizeof(GUID) : 8;
        auto &array = arrays.emplace_back(elem * (n ? n : 1));
        for (ULONG k = 0; k < n; ++k) {
            BYTE *slot = array.data() + k * elem;
            switch (base) {
            case PT_UNICODE: std::memcpy(slot, &items[k].Value.lpszW, elem); break;
            case PT_STRING8: std::memcpy(slot, &items[k].Value.lpszA, elem); break;
            case PT_BINARY: std::memcpy(slot, &items[k].Value.bin, elem); break;
            case PT_CLSID: std::memcpy(slot, items[k].Value.lpguid, elem); break;
            default: std::memcpy(slot, &items[k].Value, elem); break;
            }
        }
        v.Value.MVi.cValues = n;
        v.Value.MVi.lpi = reinterpret_cast<short *>(array.data());
        values.push_back(v);
    }
    // Deep-copy everything so that the caller owns one self-contained block.
    ULONG cb = 0;
    if (FAILED(PropOps::CountProps(static_cast<ULONG>(values.size()), values.data(), cb))) {
        return MAPI_E_CORRUPT_DATA;
    }
    std::vector<BYTE> owned(cb ? cb : 8);
    if (FAILED(PropOps::CopyProps(static_cast<ULONG>(values.size()), values.data(), owned.data(), cb))) {
        return MAPI_E_CORRUPT_DATA;
    }
    const auto *copied = reinterpret_cast<const SPropValue *>(owned.data());
    std::vector<SPropValue> result(copied, copied + values.size());
    arena.swap(owned);
    values.swap(result);
    return S_OK;
}

HRESULT MsgStorage::WriteNames(IStorage *stg, const std::vector<PropStore::Name> &names)
{
    Writer w;
    w.U32(static_cast<ULONG>(names.size()));
    for (const auto &n : names) {
        w.Bytes(&n.guid, sizeof(GUID));
        w.U32(n.kind);
        w.U32(static_cast<ULONG>(n.id));
        w.Blob(n.text.c_str(), static_cast<ULONG>(n.text.size() * sizeof(WCHAR)));
    }
    return WriteStream(stg, L"__names", w.Data());
}

HRESULT MsgStorage::ReadNames(IStorage *stg, std::vector<PropStore::Name> &names)
{
    names.clear();
    std::vector<BYTE> data;
    HRESULT hr = ReadStream(stg, L"__names", data);
    if (hr != S_OK) {
        return FAILED(hr) ? hr : S_OK;
    }
    Reader r(data);
    ULONG count = 0;
    if (!r.U32(count)) {
        return MAPI_E_CORRUPT_DATA;
    }
    for (ULONG i = 0; i < count; ++i) {
        PropStore::Name n{};
        ULONG id = 0, cb = 0;
        size_t offset = 0;
        if (!r.Bytes(&n.guid, sizeof(GUID)) || !r.U32(n.kind) || !r.U32(id) || !r.Blob(offset, cb)) {
            return MAPI_E_CORRUPT_DATA;
        }
        n.id = static_cast<LONG>(id);
        n.text.assign(reinterpret_cast<const wchar_t *>(data.data() + offset), cb / sizeof(WCHAR));
        names.push_back(std::move(n));
    }
    return S_OK;
}

}  // namespace KvxMapi
