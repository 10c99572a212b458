/*
 * Converts property values between MAPI's SPropValue, the in-memory Cell, database columns and a
 * packed byte list. Encode and Decode face the MAPI caller, Bind and Read face SQL statements, and
 * Pack and Unpack handle a whole property list. StoredType decides which types can be kept, and
 * the other conversions build on its answer: text is held as UTF-16 without a terminator, and a
 * multi-value is one blob made of a count followed by its elements. The low-level readers throw a
 * plain SCODE on short data, which Decode returns and Unpack turns into a StoreError.
 */
#include "PropCodec.h"

#include "StoreError.h"

#include <mapicode.h>

#include <cstring>

namespace KvxPst {

namespace {

// Width of one element of the fixed-size types, or 0.
size_t FixedWidth(ULONG base)
{
    switch (base) {
    case PT_I2: return sizeof(short);
    case PT_LONG:
    case PT_R4: return 4;
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_SYSTIME:
    case PT_I8: return 8;
    case PT_CLSID: return sizeof(GUID);
    default: return 0;
    }
}

// The buffer is const, so copies of a Cell can share it; changing a value means giving the cell a
// new buffer.
std::shared_ptr<const std::vector<BYTE>> Share(std::vector<BYTE> bytes)
{
    return std::make_shared<const std::vector<BYTE>>(std::move(bytes));
}

// The terminator is left out, and a null pointer gives no bytes, so a null element of a string
// array is stored as an empty string.
std::vector<BYTE> WideBytes(const wchar_t *text)
{
    if (!text) {
        return {};
    }
    const auto *p = reinterpret_cast<const BYTE *>(text);
    return std::vector<BYTE>(p, p + std::wcslen(text) * sizeof(wchar_t));
}

std::wstring Widen(const char *text)
{
    if (!text || !*text) {
        return {};
    }
    // Length -1 makes the count include the terminator: "abc" gives 4, and the string is sized 3.
    // The second call then writes its final zero onto the string's own terminator.
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) {
        ::MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    }
    return out;
}

std::string Narrow(const wchar_t *text, size_t count)
{
    // The API fails on a length of zero, so empty text is answered here. With an explicit length
    // the result has no terminator, and zeros inside the text are carried over.
    if (count == 0) {
        return {};
    }
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(count), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) {
        ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(count), out.data(), n, nullptr, nullptr);
    }
    return out;
}

// Written in the machine's byte order, which Get32 expects when it reads the value back.
void Put32(std::vector<BYTE> &out, uint32_t v)
{
    const auto *p = reinterpret_cast<const BYTE *>(&v);
    out.insert(out.end(), p, p + 4);
}

uint32_t Get32(const BYTE *&p, const BYTE *end)
{
    if (end - p < 4) {
        throw MAPI_E_CORRUPT_DATA;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    p += 4;
    return v;
}

// Keeps pointers into the vector, so the vector must outlive the reader. Each read checks what is
// left before it advances.
class Reader {
public:
    Reader(const std::vector<BYTE> &b) : m_p(b.data()), m_end(b.data() + b.size()) {}
    uint32_t U32() { return Get32(m_p, m_end); }
    size_t Remaining() const { return static_cast<size_t>(m_end - m_p); }
    const BYTE *Take(size_t n)
    {
        // Compares n with the remaining bytes instead of forming m_p + n, which could run past the
        // buffer for a damaged length.
        if (static_cast<size_t>(m_end - m_p) < n) {
            throw MAPI_E_CORRUPT_DATA;
        }
        const BYTE *at = m_p;
        m_p += n;
        return at;
    }

private:
    const BYTE *m_p;
    const BYTE *m_end;
};

// A copy of the text, wide or in the 8-bit code page, allocated on parent into one of the slots.
SCODE CopyString(const std::wstring_view text, bool wide, const KvxMapi::Allocators &alloc, void *parent,
                 LPWSTR *wideSlot, LPSTR *narrowSlot)
{
    if (wide) {
        wchar_t *w = nullptr;
        // Room for one more character, because stored text carries no terminator: "ab" takes 6
        // bytes when wide.
        SCODE sc = alloc.More(static_cast<ULONG>((text.size() + 1) * sizeof(wchar_t)), parent, w);
        if (FAILED(sc)) {
            return sc;
        }
        std::memcpy(w, text.data(), text.size() * sizeof(wchar_t));
        w[text.size()] = 0;
        *wideSlot = w;
    } else {
        const std::string a = Narrow(text.data(), text.size());
        char *p = nullptr;
        SCODE sc = alloc.More(static_cast<ULONG>(a.size() + 1), parent, p);
        if (FAILED(sc)) {
            return sc;
        }
        std::memcpy(p, a.data(), a.size());
        p[a.size()] = 0;
        *narrowSlot = p;
    }
    return S_OK;
}

}  // namespace

// For a lazy value this is the recorded size, not what is in memory. A multi-value counts its
// prefixes too: three PT_LONG elements make 4 + 12 = 16 bytes. A type without a fixed width, such
// as PT_BOOLEAN, counts as 4.
size_t Cell::Size() const
{
    if (lazySize) {
        return lazySize;
    }
    if (kind == Kind::Text || kind == Kind::Blob) {
        return bytes ? bytes->size() : 0;
    }
    return FixedWidth(type & ~MV_FLAG) ? FixedWidth(type & ~MV_FLAG) : 4;
}

// PT_NULL means the type can't be stored. 8-bit strings map to PT_UNICODE, so one form of text
// reaches the file; arrays of booleans and MV_INSTANCE types are refused.
ULONG PropCodec::StoredType(ULONG type)
{
    if (type & MV_INSTANCE) {
        return PT_NULL;
    }
    const ULONG base = type & ~MV_FLAG;
    const ULONG mv = type & MV_FLAG;
    switch (base) {
    case PT_STRING8: return mv | PT_UNICODE;
    case PT_UNICODE:
    case PT_BINARY:
    case PT_I2:
    case PT_LONG:
    case PT_R4:
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_SYSTIME:
    case PT_I8:
    case PT_CLSID: return type;
    case PT_BOOLEAN: return mv ? PT_NULL : PT_BOOLEAN;
    default: return PT_NULL;
    }
}

bool PropCodec::Matches(ULONG storedType, ULONG requestedType)
{
    if (requestedType == PT_UNSPECIFIED) {
        return true;
    }
    // A PT_STRING8 request matches stored PT_UNICODE because both map to the same stored type.
    // Numbers aren't converted: asking for PT_LONG doesn't match a stored PT_I2.
    return StoredType(requestedType) == storedType;
}

SCODE PropCodec::Encode(const SPropValue &v, Cell &cell)
{
    const ULONG type = PROP_TYPE(v.ulPropTag);
    const ULONG stored = StoredType(type);
    if (stored == PT_NULL) {
        return MAPI_E_INVALID_TYPE;
    }
    // From here on the cell is overwritten even if a later check fails, so the caller must not use
    // it after an error.
    cell = Cell{};
    cell.type = stored;
    if (type & MV_FLAG) {
        const ULONG base = type & ~MV_FLAG;
        // MAPI's multi-value structures share one layout, a count and then a pointer, so MVi can
        // stand for each of them here.
        const ULONG n = v.Value.MVi.cValues;
        if (n && !v.Value.MVi.lpi) {
            return MAPI_E_INVALID_PARAMETER;
        }
        std::vector<BYTE> out;
        // The blob starts with the element count. Fixed-size elements follow back to back; binary
        // and text elements each have a 4-byte length in front. The strings "ab" and "" give 4 +
        // (4 + 4) + (4 + 0) = 16 bytes.
        Put32(out, n);
        const size_t width = FixedWidth(base);
        for (ULONG k = 0; k < n; ++k) {
            if (width) {
                const BYTE *p = reinterpret_cast<const BYTE *>(v.Value.MVi.lpi) + k * width;
                if (base == PT_CLSID) {
                    p = reinterpret_cast<const BYTE *>(&v.Value.MVguid.lpguid[k]);
                }
                out.insert(out.end(), p, p + width);
            } else if (base == PT_BINARY) {
                const SBinary &b = v.Value.MVbin.lpbin[k];
                if (b.cb && !b.lpb) {
                    return MAPI_E_INVALID_PARAMETER;
                }
                Put32(out, b.cb);
                out.insert(out.end(), b.lpb, b.lpb + b.cb);
            } else {
                const std::vector<BYTE> w =
                    base == PT_UNICODE ? WideBytes(v.Value.MVszW.lppszW[k])
                                       : WideBytes(Widen(v.Value.MVszA.lppszA[k]).c_str());
                Put32(out, static_cast<uint32_t>(w.size()));
                out.insert(out.end(), w.begin(), w.end());
            }
            // Tested after each element and including the prefixes, so the limit applies to the
            // whole array and an oversized one stops early.
            if (out.size() > kMaxValueBytes) {
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
        }
        cell.kind = Cell::Kind::Blob;
        cell.bytes = Share(std::move(out));
        return S_OK;
    }
    // Cases that don't set a kind rely on the one a default Cell has, with the value in cell.i.
    switch (type) {
    case PT_I2: cell.i = v.Value.i; break;
    case PT_LONG: cell.i = v.Value.l; break;
    case PT_BOOLEAN: cell.i = v.Value.b ? 1 : 0; break;
    case PT_CURRENCY: cell.i = v.Value.cur.int64; break;
    case PT_I8: cell.i = v.Value.li.QuadPart; break;
    case PT_SYSTIME:
        // The high half is widened before the shift, as a 32-bit value can't be shifted by 32.
        // High 1 and low 2 become 4294967298.
        cell.i = static_cast<int64_t>((static_cast<ULONGLONG>(v.Value.ft.dwHighDateTime) << 32) |
                                      v.Value.ft.dwLowDateTime);
        break;
    case PT_R4:
        cell.kind = Cell::Kind::Real;
        cell.d = v.Value.flt;
        break;
    case PT_DOUBLE:
        cell.kind = Cell::Kind::Real;
        cell.d = v.Value.dbl;
        break;
    case PT_APPTIME:
        cell.kind = Cell::Kind::Real;
        cell.d = v.Value.at;
        break;
    case PT_CLSID:
        if (!v.Value.lpguid) {
            return MAPI_E_INVALID_PARAMETER;
        }
        cell = Binary(v.Value.lpguid, sizeof(GUID), PT_CLSID);
        break;
    case PT_BINARY:
        if (v.Value.bin.cb && !v.Value.bin.lpb) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (v.Value.bin.cb > kMaxValueBytes) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        cell = Binary(v.Value.bin.lpb, v.Value.bin.cb);
        break;
    case PT_UNICODE:
    case PT_STRING8: {
        if (type == PT_UNICODE ? !v.Value.lpszW : !v.Value.lpszA) {
            return MAPI_E_INVALID_PARAMETER;
        }
        const size_t length = type == PT_UNICODE ? std::wcslen(v.Value.lpszW) : std::strlen(v.Value.lpszA);
        // Measured as two bytes for each source unit, before any conversion: 100 characters count
        // as 200 bytes, also when they come in as 8-bit text.
        if (length * sizeof(wchar_t) > kMaxValueBytes) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        cell = Text(type == PT_UNICODE ? std::wstring(v.Value.lpszW) : Widen(v.Value.lpszA));
        break;
    }
    default: return MAPI_E_INVALID_TYPE;
    }
    return S_OK;
}

SCODE PropCodec::Decode(const Cell &cell, ULONG propId, ULONG requestedType, bool unicode,
                        const KvxMapi::Allocators &alloc, void *parent, SPropValue &out)
{
    // On a type mismatch out is left untouched.
    if (!Matches(cell.type, requestedType)) {
        return MAPI_E_NOT_FOUND;
    }
    ULONG type = cell.type;
    const ULONG base = type & ~MV_FLAG;
    bool wide = true;
    if (base == PT_UNICODE) {
        const ULONG asked = requestedType & ~MV_FLAG;
        // Text without a requested type follows the unicode flag; otherwise the request decides.
        // The returned tag then names the form really delivered, so stored PT_UNICODE read with
        // PT_UNSPECIFIED and unicode false comes back as PT_STRING8.
        wide = requestedType == PT_UNSPECIFIED ? unicode : asked == PT_UNICODE;
        type = (type & MV_FLAG) | (wide ? PT_UNICODE : PT_STRING8);
    }
    out = SPropValue{};
    out.ulPropTag = PROP_TAG(type, propId);
    // The tag is already filled in, so the caller learns the value's type even though the value
    // itself is not delivered.
    if (cell.Lazy()) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    try {
        if (type & MV_FLAG) {
            const std::vector<BYTE> empty;
            // A cell without bytes fails at the count below and is reported as corrupt, since even
            // an empty array holds its 4-byte count.
            Reader r(cell.bytes ? *cell.bytes : empty);
            const ULONG n = r.U32();
            const size_t width = FixedWidth(base);
            // Every element takes its width, or at least its 4-byte length, of what is left.
            if (n > r.Remaining() / (width ? width : 4)) {
                // Refused before the array is allocated: a count of 1000 with 12 bytes left fails
                // for PT_LONG, where at most 12 / 4 = 3 elements fit.
                return MAPI_E_CORRUPT_DATA;
            }
            const size_t slot = width ? width : (base == PT_BINARY ? sizeof(SBinary) : sizeof(void *));
            BYTE *array = nullptr;
            // An empty array still gets one slot, so the caller receives a valid pointer beside a
            // count of 0.
            SCODE sc = alloc.More(static_cast<ULONG>(slot * (n ? n : 1)), parent, array);
            if (FAILED(sc)) {
                return sc;
            }
            for (ULONG k = 0; k < n; ++k) {
                if (width) {
                    std::memcpy(array + k * width, r.Take(width), width);
                } else if (base == PT_BINARY) {
                    const uint32_t cb = r.U32();
                    auto *bin = reinterpret_cast<SBinary *>(array) + k;
                    bin->cb = cb;
                    sc = alloc.More(cb ? cb : 1, parent, bin->lpb);
                    if (FAILED(sc)) {
                        return sc;
                    }
                    std::memcpy(bin->lpb, r.Take(cb), cb);
                } else {
                    const uint32_t cb = r.U32();
                    const auto *p = reinterpret_cast<const wchar_t *>(r.Take(cb));
                    // Both slot arguments are the same array entry seen as two pointer types;
                    // CopyString fills the one that wide selects.
                    sc = CopyString(std::wstring_view(p, cb / sizeof(wchar_t)), wide, alloc, parent,
                                    reinterpret_cast<LPWSTR *>(array) + k, reinterpret_cast<LPSTR *>(array) + k);
                    if (FAILED(sc)) {
                        return sc;
                    }
                }
            }
            out.Value.MVi.cValues = n;
            out.Value.MVi.lpi = reinterpret_cast<short *>(array);
            return S_OK;
        }
    } catch (SCODE sc) {
        // Short data met by the Reader arrives here as a plain SCODE and becomes the return value.
        return sc;
    }
    switch (type) {
    case PT_I2: out.Value.i = static_cast<short>(cell.i); break;
    case PT_LONG: out.Value.l = static_cast<LONG>(cell.i); break;
    case PT_BOOLEAN: out.Value.b = cell.i ? 1 : 0; break;
    case PT_CURRENCY: out.Value.cur.int64 = cell.i; break;
    case PT_I8: out.Value.li.QuadPart = cell.i; break;
    case PT_SYSTIME:
        // Splits the 64-bit value back into the halves that Encode joined.
        out.Value.ft.dwLowDateTime = static_cast<DWORD>(cell.i);
        out.Value.ft.dwHighDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(cell.i) >> 32);
        break;
    case PT_R4: out.Value.flt = static_cast<float>(cell.d); break;
    case PT_DOUBLE: out.Value.dbl = cell.d; break;
    case PT_APPTIME: out.Value.at = cell.d; break;
    case PT_CLSID: {
        GUID *g = nullptr;
        SCODE sc = alloc.More(sizeof(GUID), parent, g);
        if (FAILED(sc)) {
            return sc;
        }
        *g = GUID{};
        // Stored bytes of another length give a zero GUID instead of an error, so lpguid points to
        // a full GUID either way.
        if (cell.bytes && cell.bytes->size() == sizeof(GUID)) {
            std::memcpy(g, cell.bytes->data(), sizeof(GUID));
        }
        out.Value.lpguid = g;
        break;
    }
    case PT_BINARY: {
        const size_t cb = cell.bytes ? cell.bytes->size() : 0;
        // An empty value gets a one-byte block, so lpb is valid while cb is 0.
        SCODE sc = alloc.More(static_cast<ULONG>(cb ? cb : 1), parent, out.Value.bin.lpb);
        if (FAILED(sc)) {
            return sc;
        }
        if (cb) {
            std::memcpy(out.Value.bin.lpb, cell.bytes->data(), cb);
        }
        out.Value.bin.cb = static_cast<ULONG>(cb);
        break;
    }
    case PT_UNICODE:
    case PT_STRING8: {
        const std::wstring text = TextOf(cell);
        // lpszW and lpszA share storage in the value union, and only the one matching the tag is
        // written.
        return CopyString(text, wide, alloc, parent, &out.Value.lpszW, &out.Value.lpszA);
    }
    default: return MAPI_E_NOT_FOUND;
    }
    return S_OK;
}

Cell PropCodec::Text(const std::wstring &text)
{
    Cell c;
    c.type = PT_UNICODE;
    c.kind = Cell::Kind::Text;
    const auto *p = reinterpret_cast<const BYTE *>(text.data());
    // Takes the string's full length, so zeros inside the text are kept.
    c.bytes = Share(std::vector<BYTE>(p, p + text.size() * sizeof(wchar_t)));
    return c;
}

Cell PropCodec::Binary(const void *data, size_t cb, ULONG type)
{
    Cell c;
    c.type = type;
    c.kind = Cell::Kind::Blob;
    const auto *p = static_cast<const BYTE *>(data);
    // With cb 0 the pointer isn't used and may be null.
    c.bytes = Share(cb ? std::vector<BYTE>(p, p + cb) : std::vector<BYTE>());
    return c;
}

Cell PropCodec::Long(LONG value, ULONG type)
{
    Cell c;
    c.type = type;
    c.i = value;
    return c;
}

Cell PropCodec::Boolean(bool value)
{
    Cell c;
    c.type = PT_BOOLEAN;
    c.i = value ? 1 : 0;
    return c;
}

Cell PropCodec::Time(const FILETIME &ft)
{
    Cell c;
    c.type = PT_SYSTIME;
    c.i = static_cast<int64_t>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return c;
}

std::wstring PropCodec::TextOf(const Cell &cell)
{
    // Any other kind gives an empty string, including an array of strings, which is held as a
    // blob.
    if (cell.kind != Cell::Kind::Text || !cell.bytes) {
        return {};
    }
    return std::wstring(reinterpret_cast<const wchar_t *>(cell.bytes->data()), cell.bytes->size() / sizeof(wchar_t));
}

std::wstring PropCodec::Argument(const void *text, bool unicode)
{
    // A null argument is treated as empty text.
    if (!text) {
        return {};
    }
    return unicode ? std::wstring(static_cast<const wchar_t *>(text)) : Widen(static_cast<const char *>(text));
}

// Text and blobs are cut to their first kIndexedBytes, so binding alone doesn't preserve a longer
// value; the caller has to keep the whole elsewhere. Numbers are bound complete.
void PropCodec::Bind(SqlStatement &stmt, int index, const Cell &cell)
{
    switch (cell.kind) {
    case Cell::Kind::Int: stmt.Bind(index, cell.i); break;
    case Cell::Kind::Real: stmt.Bind(index, cell.d); break;
    case Cell::Kind::Text: {
        const size_t cb = cell.bytes ? std::min(cell.bytes->size(), kIndexedBytes) : 0;
        stmt.BindText(index, std::wstring_view(cell.bytes ? reinterpret_cast<const wchar_t *>(cell.bytes->data()) : L"",
                                               cb / sizeof(wchar_t)));
        break;
    }
    case Cell::Kind::Blob: {
        const size_t cb = cell.bytes ? std::min(cell.bytes->size(), kIndexedBytes) : 0;
        stmt.BindBlob(index, std::span<const unsigned char>(cell.bytes ? cell.bytes->data() : nullptr, cb));
        break;
    }
    }
}

// The caller supplies the type, and the kind is chosen from it in the way Encode chooses it, so a
// value comes back as the kind it was bound as. Bytes are copied, which keeps the cell independent
// of the statement.
Cell PropCodec::Read(const SqlStatement &stmt, int column, ULONG type)
{
    Cell c;
    c.type = type;
    const ULONG base = type & ~MV_FLAG;
    // Tested before the base type, because an array of strings has base PT_UNICODE but is a blob.
    if (type & MV_FLAG) {
        c.kind = Cell::Kind::Blob;
    } else if (base == PT_UNICODE) {
        c.kind = Cell::Kind::Text;
    } else if (base == PT_BINARY || base == PT_CLSID) {
        c.kind = Cell::Kind::Blob;
    } else if (base == PT_R4 || base == PT_DOUBLE || base == PT_APPTIME) {
        c.kind = Cell::Kind::Real;
    }
    switch (c.kind) {
    case Cell::Kind::Int: c.i = stmt.Int(column); break;
    case Cell::Kind::Real: c.d = stmt.Real(column); break;
    case Cell::Kind::Text: {
        const std::wstring_view t = stmt.Text(column);
        const auto *p = reinterpret_cast<const BYTE *>(t.data());
        c.bytes = Share(std::vector<BYTE>(p, p + t.size() * sizeof(wchar_t)));
        break;
    }
    case Cell::Kind::Blob: {
        const auto b = stmt.Blob(column);
        c.bytes = Share(std::vector<BYTE>(b.begin(), b.end()));
        break;
    }
    }
    return c;
}

// Meant for types held as bytes: a single string becomes Text, the rest Blob.
Cell PropCodec::FromWhole(ULONG type, std::vector<BYTE> bytes)
{
    Cell c;
    c.type = type;
    c.kind = (type & ~MV_FLAG) == PT_UNICODE && !(type & MV_FLAG) ? Cell::Kind::Text : Cell::Kind::Blob;
    c.bytes = Share(std::move(bytes));
    return c;
}

// Writes a count, then id and type for each property, followed by a length and bytes or by a plain
// 8-byte number. One PT_LONG property takes 4 + 4 + 4 + 8 = 20 bytes. Byte values are taken from
// memory as they are, so a lazy cell must be read whole first.
std::vector<BYTE> PropCodec::Pack(const PropList &props)
{
    std::vector<BYTE> out;
    Put32(out, static_cast<uint32_t>(props.size()));
    for (const auto &[id, cell] : props) {
        Put32(out, id);
        Put32(out, cell.type);
        if (cell.IsBytes()) {
            const size_t n = cell.bytes ? cell.bytes->size() : 0;
            Put32(out, static_cast<uint32_t>(n));
            if (n) {
                out.insert(out.end(), cell.bytes->begin(), cell.bytes->end());
            }
        } else {
            int64_t v = cell.i;
            if (cell.kind == Cell::Kind::Real) {
                // Copies the bits of the double instead of converting it, so fractions survive;
                // Unpack does the reverse.
                std::memcpy(&v, &cell.d, sizeof(v));
            }
            const auto *p = reinterpret_cast<const BYTE *>(&v);
            out.insert(out.end(), p, p + 8);
        }
    }
    return out;
}

PropCodec::PropList PropCodec::Unpack(std::span<const unsigned char> bytes)
{
    try {
        PropList out;
        const BYTE *p = bytes.data();
        const BYTE *end = p + bytes.size();
        // Empty input fails here, since even an empty list has a count.
        const uint32_t n = Get32(p, end);
        // The count isn't used to reserve memory; one that is too large fails at the first read
        // past the end.
        for (uint32_t k = 0; k < n; ++k) {
            const ULONG id = Get32(p, end);
            const ULONG type = Get32(p, end);
            // A type that StoredType would change, such as PT_STRING8, isn't one that Encode
            // writes, so it counts as corrupt.
            if (StoredType(type) != type) {
                throw StoreError(MAPI_E_CORRUPT_DATA);
            }
            const ULONG base = type & ~MV_FLAG;
            const bool bytesKind = (type & MV_FLAG) || base == PT_UNICODE || base == PT_BINARY || base == PT_CLSID;
            if (bytesKind) {
                const uint32_t cb = Get32(p, end);
                // The length is checked before the copy, so a damaged one can't cause a read past
                // the end.
                if (static_cast<size_t>(end - p) < cb) {
                    throw StoreError(MAPI_E_CORRUPT_DATA);
                }
                Cell c = FromWhole(type, std::vector<BYTE>(p, p + cb));
                p += cb;
                out.emplace_back(id, std::move(c));
            } else {
                if (end - p < 8) {
                    throw StoreError(MAPI_E_CORRUPT_DATA);
                }
                Cell c;
                c.type = type;
                int64_t v;
                std::memcpy(&v, p, 8);
                p += 8;
                // Must name the same types as Encode's Real cases, or the bits of a double would
                // be taken for an integer.
                if (base == PT_R4 || base == PT_DOUBLE || base == PT_APPTIME) {
                    c.kind = Cell::Kind::Real;
                    std::memcpy(&c.d, &v, sizeof(v));
                } else {
                    c.i = v;
                }
                out.emplace_back(id, std::move(c));
            }
        }
        return out;
    } catch (SCODE) {
        // Get32 throws a plain SCODE; callers get the same StoreError as from the checks above.
        throw StoreError(MAPI_E_CORRUPT_DATA);
    }
}

}  // namespace KvxPst
