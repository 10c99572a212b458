#include "Diagnostics/MapiDump.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "Diagnostics/DumpGate.h"
#include "Diagnostics/MapiDumpLines.h"
#include "Diagnostics/MapiValueText.h"
#include "Diagnostics/Names/MapiNameTables.h"
#include "Logging/TraceVarArgs.h"

using Korvex::Util::DumpGate;
using namespace Korvex::Util::DumpLines;

namespace {

// The dumps' lines name their module, not this file.
const wchar_t kSource[] = L"src\\Util\\KorvexDebug";
constexpr size_t kNameColumn = 50;
constexpr size_t kTypeColumn = 15;

bool Enabled(DWORD level)
{
    return DumpGate::CommentLevels(level) != 0;
}

std::wstring Padding(const std::wstring &text, size_t column)
{
    return text.size() < column ? std::wstring(column - text.size(), L' ') : std::wstring();
}

std::wstring Index(ULONG index)
{
    wchar_t buffer[16];
    _snwprintf(buffer, 15, L"%3lu", index);
    buffer[15] = 0;
    return buffer;
}

// MAPI buffers of the objects dumped here go back to MAPI's own free routine, bound by name from
// the MAPI library already in the process (this library does not import MAPI).
void FreeMapiBuffer(void *buffer)
{
    using FreeFn = ULONG(STDAPICALLTYPE *)(LPVOID);
    static std::atomic<FreeFn> s_free{nullptr};
    if (!buffer) {
        return;
    }
    FreeFn freeFn = s_free.load();
    if (!freeFn) {
        if (HMODULE mapi = GetModuleHandleW(L"MAPI32.DLL")) {
            freeFn = reinterpret_cast<FreeFn>(reinterpret_cast<void *>(GetProcAddress(mapi, "MAPIFreeBuffer")));
            s_free = freeFn;
        }
    }
    if (freeFn) {
        freeFn(buffer);
    }
}

template <typename T>
class MapiBuffer {
public:
    MapiBuffer() = default;
    ~MapiBuffer() { FreeMapiBuffer(m_buffer); }
    MapiBuffer(const MapiBuffer &) = delete;
    MapiBuffer &operator=(const MapiBuffer &) = delete;
    T **Out() { return &m_buffer; }
    T *Get() const { return m_buffer; }

private:
    T *m_buffer = nullptr;
};

std::wstring TagLine(ULONG tag)
{
    std::wstring name = Take(PropIdText(tag));
    return name + L" " + Padding(name, kNameColumn) + L" " + Take(PropTypeText(tag));
}

// One line per value: index, name, type and value, the columns padded unless there is one value.
void ValueLines(DWORD level, bool toSummary, ULONG count, const SPropValue *values, bool pad)
{
    if (count == 0) {
        Comment(level, toSummary, L"0 values");
        return;
    }
    if (!values) {
        Comment(level, toSummary, std::to_wstring(count) + L" values: null");
        return;
    }
    for (ULONG i = 0; i < count; ++i) {
        std::wstring name = Take(PropIdText(values[i].ulPropTag));
        std::wstring type = Take(PropTypeText(values[i].ulPropTag));
        std::wstring line = Index(i) + L" " + name + L" " + (pad ? Padding(name, kNameColumn) : L"") + L" " + type +
                            L" " + (pad ? Padding(type, kTypeColumn) : L"") + L" " + Take(PropValueText(&values[i]));
        Comment(level, toSummary, line);
    }
}

void RestrictionLines(const SRestriction *node, ULONG level, size_t indent)
{
    if (!Enabled(level)) {
        return;
    }
    const std::wstring pad(indent, L' ');
    if (!node) {
        Comment(level, false, pad + L"SRestriction: (null)");
        return;
    }
    const wchar_t *typeName = Korvex::Util::NameTables::FindName(Korvex::Util::NameTables::kRestrictionTypeNames,
                                                                 static_cast<long>(node->rt));
    Comment(level, false, L"\n" + pad + L"Restriction Type = " + (typeName ? typeName : L"RES_UNKNOWN"));
    auto line = [&](const wchar_t *label, const std::wstring &value) { Comment(level, false, pad + label + value); };
    auto tagText = [](ULONG tag) { return Take(PropTagText(tag)); };
    const size_t childIndent = indent + 4;
    switch (node->rt) {
    case RES_AND:
    case RES_OR: {
        ULONG count = node->rt == RES_AND ? node->res.resAnd.cRes : node->res.resOr.cRes;
        const SRestriction *children = node->rt == RES_AND ? node->res.resAnd.lpRes : node->res.resOr.lpRes;
        line(L"cRes = ", std::to_wstring(count));
        for (ULONG i = 0; children && i < count; ++i) {
            RestrictionLines(&children[i], level, childIndent);
        }
        break;
    }
    case RES_NOT:
        RestrictionLines(node->res.resNot.lpRes, level, childIndent);
        break;
    case RES_CONTENT:
        line(L"PropTag   : ", tagText(node->res.resContent.ulPropTag));
        line(L"FuzzyLevel: ", Take(FuzzyLevelText(node->res.resContent.ulFuzzyLevel)));
        line(L"Value     : ", Take(PropValueText(node->res.resContent.lpProp)));
        break;
    case RES_PROPERTY:
        line(L"PropTag   : ", tagText(node->res.resProperty.ulPropTag));
        line(L"Relop     : ", Take(RelopText(node->res.resProperty.relop)));
        line(L"Value     : ", Take(PropValueText(node->res.resProperty.lpProp)));
        break;
    case RES_COMPAREPROPS:
        line(L"PropTag   : ", tagText(node->res.resCompareProps.ulPropTag1));
        line(L"Relop     : ", Take(RelopText(node->res.resCompareProps.relop)));
        line(L"PropTag   : ", tagText(node->res.resCompareProps.ulPropTag2));
        break;
    case RES_BITMASK: {
        wchar_t mask[16];
        _snwprintf(mask, 15, L"%lx", node->res.resBitMask.ulMask);
        mask[15] = 0;
        line(L"BMR       : ", Take(BitmaskRelopText(node->res.resBitMask.relBMR)));
        line(L"PropTag   : ", tagText(node->res.resBitMask.ulPropTag));
        line(L"Mask      : ", mask);
        break;
    }
    case RES_SIZE:
        line(L"PropTag   : ", tagText(node->res.resSize.ulPropTag));
        line(L"Relop     : ", Take(RelopText(node->res.resSize.relop)));
        line(L"Size      : ", std::to_wstring(static_cast<long>(node->res.resSize.cb)));
        break;
    case RES_EXIST:
        line(L"PropTag   : ", tagText(node->res.resExist.ulPropTag));
        break;
    case RES_SUBRESTRICTION:
        line(L"PropTag   : ", tagText(node->res.resSub.ulSubObject));
        RestrictionLines(node->res.resSub.lpRes, level, childIndent);
        break;
    default:
        break;
    }
}

}  // namespace

namespace Korvex::Util::DumpLines {

void Comment(DWORD level, bool toSummary, const std::wstring &text, DWORD area)
{
    TraceVarArgs(true, toSummary, area, level, nullptr, nullptr, 0, false)(L"%s", text.c_str());
}

void Error(const wchar_t *function, int line, const std::wstring &text)
{
    TraceVarArgs(true, true, 0, kLevelError, kSource, function, line, false)(L"%s", text.c_str());
}

void Line(DWORD kind, const wchar_t *sourceFile, const wchar_t *function, int line, const std::wstring &text)
{
    if (kind == kLevelError || kind == kLevelWarning) {
        TraceVarArgs(true, true, 0, kind, sourceFile, function, line, false)(L"%s", text.c_str());
    } else {
        Comment(kLevelProps, false, text);
    }
}

std::wstring Take(wchar_t *text)
{
    std::wstring copy(text ? text : L"");
    delete[] text;
    return copy;
}

}  // namespace Korvex::Util::DumpLines

void DumpPropTag(ULONG tag, ULONG level)
{
    if (!Enabled(level)) {
        return;
    }
    Comment(level, false, TagLine(tag));
}

void DumpPropTags(const SPropTagArray *tags, ULONG level)
{
    if (!Enabled(level)) {
        return;
    }
    if (!tags) {
        Comment(kLevelProps, false, L"null");
        return;
    }
    for (ULONG i = 0; i < tags->cValues; ++i) {
        Comment(level, false, Index(i) + L" " + TagLine(tags->aulPropTag[i]));
    }
}

void DumpPropTags(IMAPIProp *object, ULONG level)
{
    if (!Enabled(level) || !object) {
        return;
    }
    wchar_t failed[32];
    MapiBuffer<SPropTagArray> tags;
    HRESULT hr = object->GetPropList(MAPI_UNICODE, tags.Out());
    if (FAILED(hr) || !tags.Get()) {
        _snwprintf(failed, 31, L"failed(%lx)", static_cast<unsigned long>(hr));
        failed[31] = 0;
        Error(L"DumpPropTags", __LINE__, failed);
        return;
    }
    ULONG count = 0;
    MapiBuffer<SPropValue> values;
    hr = object->GetProps(tags.Get(), MAPI_UNICODE, &count, values.Out());
    if (FAILED(hr)) {
        _snwprintf(failed, 31, L"failed(%lx)", static_cast<unsigned long>(hr));
        failed[31] = 0;
        Error(L"DumpPropTags", __LINE__, failed);
        return;
    }
    for (ULONG i = 0; values.Get() && i < count; ++i) {
        Comment(level, false, Index(i) + L" " + TagLine(values.Get()[i].ulPropTag));
    }
}

void DumpPropValues(ULONG level, ULONG count, const SPropValue *values, bool toSummary)
{
    if (!Enabled(level)) {
        return;
    }
    ValueLines(level, toSummary, count, values, count != 1);
}

void DumpPropValues(ULONG level, IMAPIProp *object, bool toSummary)
{
    if (!Enabled(level) || !object) {
        return;
    }
    ULONG count = 0;
    MapiBuffer<SPropValue> values;
    HRESULT hr = object->GetProps(nullptr, MAPI_UNICODE, &count, values.Out());
    if (FAILED(hr)) {
        wchar_t failed[32];
        _snwprintf(failed, 31, L"failed(%lx)", static_cast<unsigned long>(hr));
        failed[31] = 0;
        Error(L"DumpPropValues", __LINE__, failed);
        return;
    }
    ValueLines(level, toSummary, values.Get() ? count : 0, values.Get(), count != 1);
}

void DumpPropValue(const SPropValue *value)
{
    if (!Enabled(kLevelProps)) {
        return;
    }
    Comment(kLevelProps, false, Take(PropValueText(value)));
}

void DumpRows(const SRowSet *rows, ULONG level, bool toSummary)
{
    if (!Enabled(level) || !rows) {
        return;
    }
    const std::wstring underscores(35, L'_');
    Comment(level, toSummary, underscores);
    Comment(level, toSummary, std::to_wstring(rows->cRows) + L" rows");
    Comment(level, toSummary, underscores);
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SRow &row = rows->aRow[i];
        Comment(level, toSummary, L"");
        Comment(level, toSummary, L"---------------- Row " + std::to_wstring(i) + L" ----------------");
        ValueLines(level, toSummary, row.cValues, row.lpProps, row.cValues != 1);
    }
    Comment(level, toSummary, std::wstring(34, L'-'));
}

void DumpAddrList(const ADRLIST *list)
{
    if (!list || !Enabled(kLevelProps)) {
        return;
    }
    Comment(kLevelProps, false, L"AddrList: (" + std::to_wstring(list->cEntries) + L") entries");
    for (ULONG i = 0; i < list->cEntries && Enabled(kLevelProps); ++i) {
        const ADRENTRY &entry = list->aEntries[i];
        ValueLines(kLevelProps, false, entry.cValues, entry.rgPropVals, entry.cValues > 1);
    }
}

void DumpRestriction(const SRestriction *restriction, ULONG level)
{
    RestrictionLines(restriction, level, 2);
}

void DumpEntryList(const SBinaryArray *entries)
{
    if (!Enabled(kLevelProps)) {
        return;
    }
    if (!entries) {
        Comment(kLevelProps, false, L"EntryList: null");
        return;
    }
    Comment(kLevelProps, false, L"EntryList: (" + std::to_wstring(entries->cValues) + L") values");
    for (ULONG i = 0; entries->lpbin && i < entries->cValues; ++i) {
        Comment(kLevelProps, false, Take(BinaryText(entries->lpbin[i].cb, entries->lpbin[i].lpb, 1000)));
    }
}

void DumpStatus(ULONG status)
{
    if (Enabled(kLevelProps)) {
        Comment(kLevelProps, false, L"PR_STATUS_CODE: " + Take(StatusCodeText(status)));
    }
}

void DumpObjectType(ULONG objectType)
{
    if (!Enabled(kLevelProps)) {
        return;
    }
    const wchar_t *name = objectType <= 0x7FFFFFFF
                              ? Korvex::Util::NameTables::FindName(Korvex::Util::NameTables::kObjectTypeNames,
                                                                   static_cast<long>(objectType))
                              : nullptr;
    Comment(kLevelProps, false,
            L"Object Type: (" + std::to_wstring(static_cast<long>(objectType)) + L") " +
                (name ? name : L"Unknown object type"));
}

void DumpFolderType(ULONG folderType)
{
    if (!Enabled(kLevelProps)) {
        return;
    }
    const wchar_t *name = folderType <= 0x7FFFFFFF
                              ? Korvex::Util::NameTables::FindName(Korvex::Util::NameTables::kFolderTypeNames,
                                                                   static_cast<long>(folderType))
                              : nullptr;
    Comment(kLevelProps, false, std::wstring(L"FolderType: ") + (name ? name : L"Unknown folder type"));
}

void DumpCreateFolderFlags(ULONG flags)
{
    if (Enabled(kLevelParameters)) {
        Comment(kLevelParameters, false, L"CreateFolderFlags: " + Take(CreateFolderFlagsText(flags)));
    }
}

void DumpSaveChangesFlags(ULONG flags)
{
    if (Enabled(kLevelDetailed)) {
        Comment(kLevelDetailed, false, L"ulFlags: " + Take(SaveChangesFlagToString(flags)));
    }
}

void DumpFlushQueuesFlags(ULONG flags)
{
    if (Enabled(kLevelParameters)) {
        Comment(kLevelParameters, false, L"ulFlags: " + Take(FlushQueuesFlagsText(flags)));
    }
}
