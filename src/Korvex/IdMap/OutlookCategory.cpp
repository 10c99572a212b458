/*
 * Moves one Outlook category between its XML element and plain fields, and translates between
 * colour indexes and RGB values. Load and Save both turn the node into an element first, then pass
 * the attributes through as text; the colour alone is parsed to a number. A field whose attribute
 * is missing keeps what it held, so a fresh object ends up with empty text, which Save replaces by
 * a default for counters and times. The name, GUID and index setters raise the modified flag and a
 * successful Load clears it.
 */
#include "IdMap/OutlookCategory.h"

#include <cmath>
#include <cwchar>

#include "KorvexTrace.h"
#include "ScopedBSTR.h"
#include "ScopedInterface.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\OutlookCategory.cpp";

using Util::ScopedInterface;
using namespace Util::LogBits;

const IID kDomElementIid = {0x2933bf86, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// Values are 0x00BBGGRR, so entry 0, 0x007C71EF, is red 0xEF, green 0x71, blue 0x7C. The position
// is the index stored in the XML, so reordering entries would change the colour of categories
// already saved.
const DWORD kColors[OutlookCategory::kColorCount] = {
    0x007C71EF, 0x006B9EF7, 0x0073D8FF, 0x007FFFFF, 0x008CDB9B, 0x00BDD784, 0x00ADD3C6, 0x00EFB194, 0x00E796AD,
    0x00B596CE, 0x00DED3CE, 0x008C7163, 0x00B5B6B5, 0x00636163, 0x00211C21, 0x002820BD, 0x00105FD6, 0x00299ACE,
    0x0000A3A5, 0x00318639, 0x007B9639, 0x0052867B, 0x00A55C31, 0x00A54563, 0x0073458C};

const wchar_t kZero[] = L"0";
const wchar_t kNoTime[] = L"1601-01-01T00:00:00.000";

// The text of an attribute; false when the element does not have it.
bool ReadAttribute(IXMLDOMElement *element, const wchar_t *name, std::wstring &value)
{
    Util::ScopedBSTR attribute(SysAllocString(name));
    VARIANT text;
    VariantInit(&text);
    // MSXML answers a missing attribute with a VT_NULL variant and a success code, so the type
    // test is what detects it; value is left untouched then.
    if (!attribute || FAILED(element->getAttribute(attribute.Get(), &text)) || text.vt != VT_BSTR) {
        VariantClear(&text);
        return false;
    }
    value.assign(text.bstrVal ? text.bstrVal : L"", text.bstrVal ? SysStringLen(text.bstrVal) : 0);
    VariantClear(&text);
    return true;
}

HRESULT WriteAttribute(IXMLDOMElement *element, const wchar_t *name, const std::wstring &value)
{
    Util::ScopedBSTR attribute(SysAllocString(name));
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    HRESULT hr = attribute && text.bstrVal ? element->setAttribute(attribute.Get(), text) : E_OUTOFMEMORY;
    VariantClear(&text);
    return hr;
}

HRESULT AsElement(IXMLDOMNode *node, ScopedInterface<IXMLDOMElement> &element, const wchar_t *function)
{
    if (!node) {
        return E_INVALIDARG;
    }
    HRESULT hr = node->QueryInterface(kDomElementIid, reinterpret_cast<void **>(element.Out()));
    if (FAILED(hr) || !element) {
        KVX_RPC_ERROR(function)(L"category node is not an element: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    return S_OK;
}

// A colour index from its decimal text; -1 when the text is not a number an index can hold.
int ParseColor(const std::wstring &text)
{
    if (text.empty()) {
        return -1;
    }
    wchar_t *end = nullptr;
    // wcstol reports overflow through errno and does not reset it, so an old error would otherwise
    // spoil a good number. "15" gives 15 and "15x" gives -1; "4294967295", which Save writes for
    // -1, overflows the 32-bit long and comes back as -1.
    errno = 0;
    const long value = std::wcstol(text.c_str(), &end, 10);
    if (errno != 0 || !end || *end != L'\0' || value < INT_MIN || value > INT_MAX) {
        return -1;
    }
    return static_cast<int>(value);
}

}  // namespace

HRESULT OutlookCategory::Load(IXMLDOMNode *node)
{
    ScopedInterface<IXMLDOMElement> element;
    HRESULT hr = AsElement(node, element, L"Korvex::Mapi::OutlookCategory::Load");
    if (FAILED(hr)) {
        return hr;
    }
    std::wstring color;
    // Without the attribute m_color keeps its value, which is -1 in a new object; unreadable text
    // sets it to -1.
    if (ReadAttribute(element.Get(), L"color", color)) {
        m_color = ParseColor(color);
    }
    ReadAttribute(element.Get(), L"name", m_name);
    ReadAttribute(element.Get(), L"guid", m_guid);
    ReadAttribute(element.Get(), L"keyboardShortcut", m_keyboardShortcut);
    ReadAttribute(element.Get(), L"usageCount", m_usageCount);
    ReadAttribute(element.Get(), L"lastTimeUsedNotes", m_lastTimeUsedNotes);
    ReadAttribute(element.Get(), L"lastTimeUsedJournal", m_lastTimeUsedJournal);
    ReadAttribute(element.Get(), L"lastTimeUsedContacts", m_lastTimeUsedContacts);
    ReadAttribute(element.Get(), L"lastTimeUsedTasks", m_lastTimeUsedTasks);
    ReadAttribute(element.Get(), L"lastTimeUsedCalendar", m_lastTimeUsedCalendar);
    ReadAttribute(element.Get(), L"lastTimeUsedMail", m_lastTimeUsedMail);
    ReadAttribute(element.Get(), L"lastTimeUsed", m_lastTimeUsed);
    ReadAttribute(element.Get(), L"lastSessionUsed", m_lastSessionUsed);
    ReadAttribute(element.Get(), L"renameOnFirstUse", m_renameOnFirstUse);
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Loaded Category: '%s', color:%d", m_name.c_str(), m_color);
    m_modified = 0;
    return S_OK;
}

HRESULT OutlookCategory::Save(IXMLDOMDocument *, IXMLDOMNode *node) const
{
    const wchar_t *function = L"Korvex::Mapi::OutlookCategory::Save";
    ScopedInterface<IXMLDOMElement> element;
    HRESULT hr = AsElement(node, element, function);
    if (FAILED(hr)) {
        return hr;
    }
    auto orZero = [](const std::wstring &text) { return text.empty() ? std::wstring(kZero) : text; };
    auto orNoTime = [](const std::wstring &text) { return text.empty() ? std::wstring(kNoTime) : text; };
    // The first failure stops the loop below, with the earlier attributes already on the element.
    // A colour of -1 goes out as the unsigned 4294967295.
    const std::pair<const wchar_t *, std::wstring> attributes[] = {
        {L"color", std::to_wstring(static_cast<unsigned>(m_color))},
        {L"name", m_name},
        {L"guid", m_guid},
        {L"keyboardShortcut", orZero(m_keyboardShortcut)},
        {L"usageCount", orZero(m_usageCount)},
        {L"lastTimeUsedNotes", orNoTime(m_lastTimeUsedNotes)},
        {L"lastTimeUsedJournal", orNoTime(m_lastTimeUsedJournal)},
        {L"lastTimeUsedContacts", orNoTime(m_lastTimeUsedContacts)},
        {L"lastTimeUsedTasks", orNoTime(m_lastTimeUsedTasks)},
        {L"lastTimeUsedCalendar", orNoTime(m_lastTimeUsedCalendar)},
        {L"lastTimeUsedMail", orNoTime(m_lastTimeUsedMail)},
        {L"lastTimeUsed", orNoTime(m_lastTimeUsed)},
        {L"lastSessionUsed", orZero(m_lastSessionUsed)},
        {L"renameOnFirstUse", orZero(m_renameOnFirstUse)},
    };
    for (const auto &[name, value] : attributes) {
        hr = WriteAttribute(element.Get(), name, value);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"failed to write attribute %s: 0x%x", name, static_cast<unsigned>(hr));
            return hr;
        }
    }
    return S_OK;
}

void OutlookCategory::SetName(const wchar_t *name)
{
    m_name = name ? name : L"";
    m_modified = 1;
}

// The text is kept as given and operator== compares it exactly, so lower-case hex digits would not
// match the upper-case form that UidText makes.
void OutlookCategory::SetGuid(const wchar_t *guid)
{
    m_guid = guid ? guid : L"";
    m_modified = 1;
}

void OutlookCategory::SetGuid(const MAPIUID &uid)
{
    m_guid = UidText(uid);
    m_modified = 1;
}

void OutlookCategory::SetColor(int index)
{
    m_color = index;
    m_modified = 1;
}

void OutlookCategory::SetColorFromTagColorRGB(DWORD rgb)
{
    // The largest possible distance is sqrt(3 * 255 * 255) = sqrt(195075), so starting one above
    // it lets entry 0 always replace the start value.
    double best = std::sqrt(195075.0) + 1.0;
    int found = 0;
    for (int index = 0; index < kColorCount; ++index) {
        double sum = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            // Red, green and blue are compared in turn and the top byte is ignored. For
            // 0x001717E5, entry 15 (0x002820BD) differs by 40, 9 and 17, which gives sqrt(1970),
            // about 44.4, and beats entry 16 at about 73.9.
            const double difference = static_cast<double>((rgb >> shift) & 0xFF) - ((kColors[index] >> shift) & 0xFF);
            sum += difference * difference;
        }
        const double distance = std::sqrt(sum);
        if (distance < best) {
            best = distance;
            found = index;
        }
    }
    m_color = found;
}

DWORD OutlookCategory::GetCatColorRGB() const
{
    return ColorRGB(m_color);
}

DWORD OutlookCategory::ColorRGB(int index)
{
    return index >= 0 && index < kColorCount ? kColors[index] : 0;
}

std::wstring OutlookCategory::UidText(const MAPIUID &uid)
{
    GUID guid;
    static_assert(sizeof(guid) == sizeof(uid), "a MAPIUID is one GUID");
    // The bytes are copied unchanged. On little-endian Windows the first three GUID fields print
    // in reversed byte order, so the bytes 86 BF 33 29 start the text as {2933BF86.
    memcpy(&guid, &uid, sizeof(guid));
    // The braced form takes 38 characters and a terminator, so 40 is enough.
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

}  // namespace Korvex::Mapi
