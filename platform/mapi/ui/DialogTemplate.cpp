#include "DialogTemplate.h"

#include "common/HResultError.h"

#include <mapicode.h>

#include <cstring>

namespace KvxMapi::Ui {

using KvxPlatform::HResultError;

namespace {

constexpr WORD kExtendedSignature = 0xFFFF;

// Reads the template's fields in order, never past its end.
class Reader {
public:
    Reader(const BYTE *bytes, size_t size) : m_bytes(bytes), m_size(size) {}

    WORD Word()
    {
        Need(2);
        WORD w;
        std::memcpy(&w, m_bytes + m_at, 2);
        m_at += 2;
        return w;
    }
    DWORD DWord()
    {
        const DWORD low = Word();
        return low | (static_cast<DWORD>(Word()) << 16);
    }
    short Short() { return static_cast<short>(Word()); }
    BYTE Byte()
    {
        Need(1);
        return m_bytes[m_at++];
    }
    // A terminated UTF-16 text.
    std::wstring Text()
    {
        std::wstring text;
        for (WORD c = Word(); c != 0; c = Word()) {
            text.push_back(static_cast<wchar_t>(c));
        }
        return text;
    }
    // A text or a resource ordinal (0xFFFF and the number): the ordinal in atom.
    std::wstring TextOrOrdinal(WORD &atom)
    {
        atom = 0;
        Need(2);
        WORD first;
        std::memcpy(&first, m_bytes + m_at, 2);
        if (first == 0xFFFF) {
            m_at += 2;
            atom = Word();
            return {};
        }
        return Text();
    }
    void Skip(size_t n)
    {
        Need(n);
        m_at += n;
    }
    void AlignDWord() { m_at = (m_at + 3) & ~static_cast<size_t>(3); }

private:
    void Need(size_t n) const
    {
        if (m_at > m_size || m_size - m_at < n) {
            throw HResultError(MAPI_E_CORRUPT_DATA);
        }
    }

    const BYTE *m_bytes;
    size_t m_size;
    size_t m_at = 0;
};

class Writer {
public:
    void Word(WORD w) { m_bytes.insert(m_bytes.end(), {static_cast<BYTE>(w), static_cast<BYTE>(w >> 8)}); }
    void DWord(DWORD d)
    {
        Word(static_cast<WORD>(d));
        Word(static_cast<WORD>(d >> 16));
    }
    void Byte(BYTE b) { m_bytes.push_back(b); }
    void Text(const std::wstring &text)
    {
        for (wchar_t c : text) {
            Word(static_cast<WORD>(c));
        }
        Word(0);
    }
    void AlignDWord()
    {
        while (m_bytes.size() % 4) {
            m_bytes.push_back(0);
        }
    }
    std::vector<BYTE> Take() { return std::move(m_bytes); }

private:
    std::vector<BYTE> m_bytes;
};

}  // namespace

const DialogItem *DialogTemplate::Find(DWORD id) const
{
    for (const DialogItem &item : items) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

DialogTemplate DialogTemplate::Parse(const void *bytes, size_t size)
{
    if (!bytes) {
        throw HResultError(MAPI_E_CORRUPT_DATA);
    }
    Reader in(static_cast<const BYTE *>(bytes), size);
    DialogTemplate out;
    const WORD version = in.Word();
    const WORD signature = in.Word();
    out.extended = version == 1 && signature == kExtendedSignature;
    if (out.extended) {
        in.DWord();  // help id
        out.exStyle = in.DWord();
        out.style = in.DWord();
    } else {
        out.style = version | (static_cast<DWORD>(signature) << 16);
        out.exStyle = in.DWord();
    }
    const WORD count = in.Word();
    out.x = in.Short();
    out.y = in.Short();
    out.cx = in.Short();
    out.cy = in.Short();
    WORD ordinal = 0;
    in.TextOrOrdinal(ordinal);  // menu
    in.TextOrOrdinal(ordinal);  // class
    out.caption = in.Text();
    if (out.style & DS_SETFONT) {
        out.pointSize = in.Word();
        if (out.extended) {
            out.weight = in.Word();
            in.Byte();  // italic
            in.Byte();  // character set
        }
        out.font = in.Text();
    }
    out.items.reserve(count);
    for (WORD i = 0; i < count; ++i) {
        in.AlignDWord();
        DialogItem item;
        if (out.extended) {
            in.DWord();  // help id
            item.exStyle = in.DWord();
            item.style = in.DWord();
        } else {
            item.style = in.DWord();
            item.exStyle = in.DWord();
        }
        item.x = in.Short();
        item.y = in.Short();
        item.cx = in.Short();
        item.cy = in.Short();
        item.id = out.extended ? in.DWord() : in.Word();
        item.className = in.TextOrOrdinal(item.classAtom);
        WORD titleOrdinal = 0;
        item.text = in.TextOrOrdinal(titleOrdinal);
        // Creation data: its size in bytes, then the data.
        in.Skip(in.Word());
        out.items.push_back(std::move(item));
    }
    return out;
}

DialogTemplate DialogTemplate::Load(HINSTANCE module, LPCWSTR name)
{
    HRSRC resource = ::FindResourceW(module, name, MAKEINTRESOURCEW(5));  // RT_DIALOG
    HGLOBAL loaded = resource ? ::LoadResource(module, resource) : nullptr;
    const void *bytes = loaded ? ::LockResource(loaded) : nullptr;
    if (!bytes) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    return Parse(bytes, ::SizeofResource(module, resource));
}

std::vector<BYTE> DialogTemplate::Write() const
{
    Writer out;
    out.Word(1);
    out.Word(kExtendedSignature);
    out.DWord(0);
    out.DWord(exStyle);
    out.DWord(style);
    out.Word(static_cast<WORD>(items.size()));
    out.Word(static_cast<WORD>(x));
    out.Word(static_cast<WORD>(y));
    out.Word(static_cast<WORD>(cx));
    out.Word(static_cast<WORD>(cy));
    out.Word(0);  // no menu
    out.Word(0);  // the dialog class
    out.Text(caption);
    if (style & DS_SETFONT) {
        out.Word(pointSize);
        out.Word(weight);
        out.Byte(FALSE);
        out.Byte(DEFAULT_CHARSET);
        out.Text(font);
    }
    for (const DialogItem &item : items) {
        out.AlignDWord();
        out.DWord(0);
        out.DWord(item.exStyle);
        out.DWord(item.style);
        out.Word(static_cast<WORD>(item.x));
        out.Word(static_cast<WORD>(item.y));
        out.Word(static_cast<WORD>(item.cx));
        out.Word(static_cast<WORD>(item.cy));
        out.DWord(item.id);
        if (item.classAtom) {
            out.Word(0xFFFF);
            out.Word(item.classAtom);
        } else {
            out.Text(item.className);
        }
        out.Text(item.text);
        out.Word(0);  // no creation data
    }
    return out.Take();
}

}  // namespace KvxMapi::Ui
