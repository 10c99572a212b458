// The signature synchroniser's profile properties: the Outlook snapshot (the names of the
// signatures folder at the last sync), the server snapshot (id and name of every server signature
// of the last sync), the names still to push, the last sync time, and the look-ups between names
// and ids.
#include <mapiutil.h>

#include "Account/AccountSyncSupport.h"
#include "Account/CSignatureSync.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Mapi/Memory.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Sync {

namespace {

using AccountSync::Comment;
using Util::LogBits::AreaSync;
using Util::LogBits::FnInternal;
using Util::ScopedBuffer;
using Util::ScopedInterface;

#define KVX_SIGSYNC_NAME(name) L"Korvex::Sync::CSignatureSync::" L## #name

// A name with its ";" and "\" escaped by a "\".
std::wstring Escaped(const std::wstring &name)
{
    std::wstring out;
    out.reserve(name.size());
    for (wchar_t c : name) {
        if (c == L';' || c == L'\\') {
            out += L'\\';
        }
        out += c;
    }
    return out;
}

// Splits at every ";" that no "\" escapes; "\;" and "\\" give the character, any other "\" stays
// as it is (the unescaped form). Text after the last ";" is dropped.
std::vector<std::wstring> Entries(const std::wstring &text, size_t start = 0)
{
    std::vector<std::wstring> entries;
    std::wstring current;
    for (size_t i = start; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\\' && i + 1 < text.size() && (text[i + 1] == L';' || text[i + 1] == L'\\')) {
            current += text[++i];
        } else if (c == L';') {
            entries.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    return entries;
}

std::wstring Trimmed(const std::wstring &text)
{
    const size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos) {
        return L"";
    }
    return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

}  // namespace

std::wstring CSignatureSync::FormatOLSnapshot(const std::vector<std::wstring> &names)
{
    std::wstring snapshot;
    for (const std::wstring &name : names) {
        snapshot += Escaped(name) + L";";
    }
    return snapshot;
}

std::vector<std::wstring> CSignatureSync::ParseOLSnapshot(const std::wstring &snapshot)
{
    std::vector<std::wstring> names;
    for (const std::wstring &entry : Entries(snapshot)) {
        std::wstring name = Trimmed(entry);
        if (!name.empty()) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

std::wstring CSignatureSync::FormatKXSSnapshot(const std::vector<SignatureRecord> &signatures)
{
    std::wstring snapshot;
    for (const SignatureRecord &signature : signatures) {
        snapshot += signature.id + L"\\" + Escaped(signature.name) + L";";
    }
    return snapshot;
}

void CSignatureSync::ParseKXSSnapshot(const std::wstring &snapshot, std::map<std::wstring, std::wstring> &idToName,
                                      std::map<std::wstring, std::wstring> &nameToId)
{
    idToName.clear();
    nameToId.clear();
    size_t start = 0;
    while (start < snapshot.size()) {
        // The id runs to the first "\"; the escaped name to the next unescaped ";".
        const size_t slash = snapshot.find_first_of(L"\\;", start);
        if (slash == std::wstring::npos) {
            return;
        }
        if (snapshot[slash] == L';') {
            start = slash + 1;  // no "\": skipped
            continue;
        }
        std::wstring name;
        size_t i = slash + 1;
        bool ended = false;
        for (; i < snapshot.size(); ++i) {
            const wchar_t c = snapshot[i];
            if (c == L'\\' && i + 1 < snapshot.size() && (snapshot[i + 1] == L';' || snapshot[i + 1] == L'\\')) {
                name += snapshot[++i];
            } else if (c == L';') {
                ended = true;
                break;
            } else {
                name += c;
            }
        }
        if (!ended) {
            return;
        }
        const std::wstring id = snapshot.substr(start, slash - start);
        idToName[id] = name;
        nameToId[name] = id;
        start = i + 1;
    }
}

// ---- the properties

namespace {

// The store provider's own section; E_FAIL without a support object.
HRESULT OpenSection(IMAPISupport *support, ULONG flags, ScopedInterface<IProfSect> &section)
{
    if (!support) {
        return E_FAIL;
    }
    const HRESULT hr = support->OpenProfileSection(nullptr, flags, section.Out());
    return SUCCEEDED(hr) && !section ? E_FAIL : hr;
}

// The text of a property: S_OK, MAPI_E_NOT_FOUND when the section has none, else the failure.
HRESULT ReadText(IProfSect *section, ULONG tag, std::wstring &text)
{
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = HrGetOneProp(section, tag, value.Out());
    if (hr == MAPI_E_NOT_FOUND || (SUCCEEDED(hr) && value && PROP_TYPE(value->ulPropTag) == PT_ERROR)) {
        return MAPI_E_NOT_FOUND;
    }
    if (FAILED(hr) || !value || value->ulPropTag != tag) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    text = value->Value.lpszW ? value->Value.lpszW : L"";
    return S_OK;
}

}  // namespace

void CSignatureSync::SaveOLSnapshot()
{
    const wchar_t *function = KVX_SIGSYNC_NAME(SaveOLSnapshot);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    const wchar_t *user = L"Failed to save Outlook signatures snapshot";
    const std::wstring snapshot = FormatOLSnapshot(OLSigNames());
    ScopedInterface<IProfSect> section;
    CheckSigSyncResult(OpenSection(m_pSupport, MAPI_MODIFY, section), user, L"Failed to open prof sect", function,
                       __LINE__, TRUE, TRUE);
    SPropValue value{};
    value.ulPropTag = PR_KORVEX_SIGS_SNAPSHOT_OL;
    value.Value.lpszW = const_cast<wchar_t *>(snapshot.c_str());
    CheckSigSyncResult(section->SetProps(1, &value, nullptr), user, L"Failed to write snapshot", function, __LINE__,
                       TRUE, TRUE);
    CheckSigSyncResult(WritePendingPush(section.Get()), user, L"Failed to write snapshot", function, __LINE__, TRUE,
                       TRUE);
    CheckSigSyncResult(section->SaveChanges(0), user, L"Failed to save changes", function, __LINE__, TRUE, TRUE);
}

HRESULT CSignatureSync::WritePendingPush(IProfSect *section)
{
    std::vector<std::wstring> pending;
    for (const std::wstring &name : m_pendingPush) {
        if (FileOrDirExists(m_strWinSigsPath + name + L".TXT")) {
            pending.push_back(name);
        }
    }
    if (pending.empty()) {
        SPropTagArray tags{1, {PR_KORVEX_SIGS_PENDING_PUSH}};
        section->DeleteProps(&tags, nullptr);
        return S_OK;
    }
    const std::wstring text = FormatOLSnapshot(pending);
    Comment()(L"SIGSYNC: Signatures still to push: %s", text.c_str());
    SPropValue value{};
    value.ulPropTag = PR_KORVEX_SIGS_PENDING_PUSH;
    value.Value.lpszW = const_cast<wchar_t *>(text.c_str());
    return section->SetProps(1, &value, nullptr);
}

void CSignatureSync::SavePendingPush()
{
    ScopedInterface<IProfSect> section;
    HRESULT hr = OpenSection(m_pSupport, MAPI_MODIFY, section);
    if (SUCCEEDED(hr)) {
        hr = WritePendingPush(section.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = section->SaveChanges(0);
    }
    if (FAILED(hr)) {
        AccountSync::Error(L"src\\Sp\\Account\\SignatureSnapshots.cpp", KVX_SIGSYNC_NAME(SavePendingPush), __LINE__)(
            L"SIGSYNC: could not keep the signatures still to push, hr: %08X", static_cast<unsigned>(hr));
    }
}

bool CSignatureSync::ReadOLSnapshot(std::wstring &snapshot)
{
    const wchar_t *function = KVX_SIGSYNC_NAME(ReadOLSnapshot);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    const wchar_t *user = L"Failed to read Outlook signatures snapshot";
    ScopedInterface<IProfSect> section;
    CheckSigSyncResult(OpenSection(m_pSupport, 0, section), user, L"Failed to open prof sect", function, __LINE__,
                       TRUE, TRUE);
    const HRESULT hr = ReadText(section.Get(), PR_KORVEX_SIGS_SNAPSHOT_OL, snapshot);
    if (hr == MAPI_E_NOT_FOUND) {
        return false;
    }
    CheckSigSyncResult(hr, user, L"Failed to read Outlook signatures snapshot", function, __LINE__, TRUE, TRUE);
    Comment()(L"SIGSYNC: Sigs snapshot: %s", snapshot.c_str());
    return true;
}

void CSignatureSync::ReadPendingPush()
{
    const wchar_t *function = KVX_SIGSYNC_NAME(ReadPendingPush);
    ScopedInterface<IProfSect> section;
    CheckSigSyncResult(OpenSection(m_pSupport, 0, section), L"Failed to read Outlook signatures snapshot",
                       L"Failed to open prof sect", function, __LINE__, TRUE, TRUE);
    std::wstring text;
    if (SUCCEEDED(ReadText(section.Get(), PR_KORVEX_SIGS_PENDING_PUSH, text))) {
        for (std::wstring &name : ParseOLSnapshot(text)) {
            m_pendingPush.insert(std::move(name));
        }
    }
}

void CSignatureSync::SaveKXSNameToIDsMap(const std::vector<SignatureRecord> &signatures)
{
    const wchar_t *function = KVX_SIGSYNC_NAME(SaveKXSNameToIDsMap);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    const wchar_t *user = L"Failed to save Server signatures snapshot";
    const std::wstring snapshot = FormatKXSSnapshot(signatures);
    Comment()(L"SIGSYNC: New PR_KORVEX_SIGS_SNAPSHOT_KXS_NAME_TO_ID_MAP is %s", snapshot.c_str());
    ScopedInterface<IProfSect> section;
    CheckSigSyncResult(OpenSection(m_pSupport, MAPI_MODIFY, section), user, L"Failed to open prof sect", function,
                       __LINE__, TRUE, TRUE);
    SPropValue value{};
    value.ulPropTag = PR_KORVEX_SIGS_SNAPSHOT_KXS_NAME_TO_ID_MAP;
    value.Value.lpszW = const_cast<wchar_t *>(snapshot.c_str());
    CheckSigSyncResult(section->SetProps(1, &value, nullptr), user, L"Failed to write KXS snapshot", function,
                       __LINE__, TRUE, TRUE);
    CheckSigSyncResult(section->SaveChanges(0), user, L"Failed to save changes", function, __LINE__, TRUE, TRUE);
}

void CSignatureSync::ReadKXSNameToIDsMap(std::map<std::wstring, std::wstring> &idToName,
                                         std::map<std::wstring, std::wstring> &nameToId)
{
    const wchar_t *function = KVX_SIGSYNC_NAME(ReadKXSNameToIDsMap);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    const wchar_t *user = L"Failed to read Server signatures snapshot";
    idToName.clear();
    nameToId.clear();
    ScopedInterface<IProfSect> section;
    CheckSigSyncResult(OpenSection(m_pSupport, 0, section), user, L"Failed to open prof sect", function, __LINE__,
                       TRUE, FALSE);
    std::wstring snapshot;
    const HRESULT hr = ReadText(section.Get(), PR_KORVEX_SIGS_SNAPSHOT_KXS_NAME_TO_ID_MAP, snapshot);
    if (hr == MAPI_E_NOT_FOUND) {
        return;
    }
    CheckSigSyncResult(hr, user, L"Failed to read Server signatures snapshot", function, __LINE__, TRUE, FALSE);
    Comment()(L"SIGSYNC: KXS Sigs snapshot: %s", snapshot.c_str());
    ParseKXSSnapshot(snapshot, idToName, nameToId);
}

std::wstring CSignatureSync::SigNameToID(const std::wstring &name)
{
    CLogBlock block(AreaSync, FnInternal, KVX_SIGSYNC_NAME(SigNameToID), m_strObjName);
    Comment()(L"SIGSYNC: Name: '%s'", name.c_str());
    std::wstring id;
    if (!name.empty()) {
        std::map<std::wstring, std::wstring> idToName;
        std::map<std::wstring, std::wstring> nameToId;
        ReadKXSNameToIDsMap(idToName, nameToId);
        const auto found = nameToId.find(name);
        if (found != nameToId.end()) {
            id = found->second;
        }
    }
    Comment()(L"SIGSYNC: Returning '%s'", id.c_str());
    return id;
}

std::wstring CSignatureSync::SigIDToName(const std::wstring &id)
{
    CLogBlock block(AreaSync, FnInternal, KVX_SIGSYNC_NAME(SigIDToName), m_strObjName);
    Comment()(L"SIGSYNC: Id: '%s'", id.c_str());
    std::wstring name;
    if (!id.empty()) {
        std::map<std::wstring, std::wstring> idToName;
        std::map<std::wstring, std::wstring> nameToId;
        ReadKXSNameToIDsMap(idToName, nameToId);
        const auto found = idToName.find(id);
        if (found != idToName.end()) {
            name = found->second;
        }
    }
    Comment()(L"SIGSYNC: Returning '%s'", name.c_str());
    return name;
}

ULONGLONG CSignatureSync::GetLastSyncTime()
{
    const wchar_t *function = KVX_SIGSYNC_NAME(GetLastSyncTime);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    ScopedInterface<IProfSect> section;
    CheckSigSyncResult(OpenSection(m_pSupport, 0, section), L"Failed to read Last Push Time",
                       L"Failed to open prof sect", function, __LINE__, TRUE, TRUE);
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = HrGetOneProp(section.Get(), PR_KORVEX_SIGS_LAST_SYNC_TIME, value.Out());
    if (FAILED(hr) || !value || value->ulPropTag != PR_KORVEX_SIGS_LAST_SYNC_TIME) {
        return 0;
    }
    return (static_cast<ULONGLONG>(value->Value.ft.dwHighDateTime) << 32) | value->Value.ft.dwLowDateTime;
}

void CSignatureSync::SetLastSyncTime()
{
    const wchar_t *function = KVX_SIGSYNC_NAME(SetLastSyncTime);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    const wchar_t *user = L"Failed to save Last Sync Time";
    ScopedInterface<IProfSect> section;
    CheckSigSyncResult(OpenSection(m_pSupport, MAPI_MODIFY, section), user, L"Failed to open profsect", function,
                       __LINE__, TRUE, TRUE);
    SPropValue value{};
    value.ulPropTag = PR_KORVEX_SIGS_LAST_SYNC_TIME;
    GetSystemTimeAsFileTime(&value.Value.ft);
    CheckSigSyncResult(section->SetProps(1, &value, nullptr), user, L"Failed to write last sync time", function,
                       __LINE__, TRUE, TRUE);
    CheckSigSyncResult(section->SaveChanges(0), user, L"Failed to sync changes", function, __LINE__, TRUE, TRUE);
}

}  // namespace Korvex::Sync
