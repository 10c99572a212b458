// Outlook 2003's master category list: the registry value "MasterList", UTF-16 names each followed
// by ";", then a terminating zero. Entries match whole: the name and ";" at the start of the text or
// right after a ";".
#include "IdMap/TagAssocMsg.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Base/StringUtil.h"
#include "Environment/OutlookEnvironment.h"
#include "KorvexTrace.h"
#include "ScopedRegKey.h"

namespace Korvex::Mapi {

namespace {

// KVX_RPC_ERROR names kSource without taking it as an argument, so the constant must be in scope
// wherever this code logs.
const wchar_t kSource[] = L"src\\Korvex\\IdMap\\TagAssocMsgMasterList.cpp";
const wchar_t kMasterList[] = L"MasterList";

// One loaded copy of the list. Append, Replace and Erase change only the text in memory and Write
// puts the whole text back, so a change without a Write after it is lost. Ready() must be checked
// first, since the registry calls go through the key.
class MasterList {
public:
    // Opens (creating) the key and reads the value; Ready() is false when the key did not open.
    MasterList()
    {
        unsigned char major = 0, minor = 0;
        try {
            Util::GetOutlookVersion(major, minor);
        } catch (...) {
        }
        wchar_t path[128] = {};
        // The key depends on the Outlook version: major 11 and minor 0 give a path ending in
        // "Office\11.0\Outlook\Categories".
        swprintf(path, 128, L"Software\\Microsoft\\Office\\%d.%d\\Outlook\\Categories", major, minor);
        HKEY key = nullptr;
        // One handle serves both directions, hence KEY_READ for Read and KEY_SET_VALUE for Write.
        const LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0,
                                            KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS) {
            KVX_RPC_ERROR(L"Korvex::Mapi::MasterList::MasterList")(
                L"Unable to open/query master category list key (%x)", static_cast<unsigned>(status));
            return;
        }
        // The handle must be in m_key before Read runs, because Read queries through m_key.
        m_key.Reset(key);
        Read();
    }

    bool Ready() const { return static_cast<bool>(m_key); }

    // The position of the entry, or npos.
    size_t Find(const std::wstring &name) const
    {
        // Only entry starts are tried. In "Red;Dark Red;" a search for "Dark" matches at 4, but a
        // space follows instead of ";", so the search moves on to 13, the end of the text, and
        // gives npos. Comparing at the end itself is allowed, which is why the loop condition is
        // "<=". Case counts: "red" does not find "Red".
        for (size_t at = 0; at <= m_text.size();) {
            if (m_text.compare(at, name.size(), name) == 0 && at + name.size() < m_text.size() &&
                m_text[at + name.size()] == L';') {
                return at;
            }
            const size_t next = m_text.find(L';', at);
            if (next == std::wstring::npos) {
                break;
            }
            at = next + 1;
        }
        return std::wstring::npos;
    }

    void Append(const std::wstring &name)
    {
        // A trailing fragment without its ";" must not run into the new name.
        if (!m_text.empty() && m_text.back() != L';') {
            m_text += L';';
        }
        m_text += name + L";";
    }
    // The length decides what happens to the ";": a caller that renames passes the name's length
    // and keeps it, a caller that deletes passes one more and takes it along.
    void Replace(size_t at, size_t length, const std::wstring &by) { m_text.replace(at, length, by); }
    void Erase(size_t at, size_t length) { m_text.erase(at, length); }

    void Write()
    {
        std::wstring value = m_text;
        // The terminating zero is part of the value and is counted in its size: "Red;" is written
        // as 5 characters, 10 bytes.
        value.push_back(L'\0');
        const LONG status =
            RegSetValueExW(m_key.Get(), kMasterList, 0, REG_BINARY, reinterpret_cast<const BYTE *>(value.data()),
                           static_cast<DWORD>(value.size() * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS) {
            KVX_RPC_ERROR(L"Korvex::Mapi::MasterList::Write")(L"failed to write the master category list (%x)",
                                                              static_cast<unsigned>(status));
        }
    }

private:
    // Within the value's bytes: an odd last byte is dropped, the text ends at the first zero.
    void Read()
    {
        DWORD type = 0, size = 0;
        // The first query asks for the size only. A missing or empty value leaves the text empty,
        // so the first Append starts a new list.
        if (RegQueryValueExW(m_key.Get(), kMasterList, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0) {
            return;
        }
        std::vector<BYTE> bytes(size);
        if (RegQueryValueExW(m_key.Get(), kMasterList, nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS) {
            return;
        }
        // The second query may report fewer bytes than the first, so the smaller size counts. 7
        // bytes give 3 characters.
        const size_t chars = std::min<size_t>(size, bytes.size()) / sizeof(wchar_t);
        m_text.resize(chars);
        memcpy(m_text.data(), bytes.data(), chars * sizeof(wchar_t));
        const size_t end = m_text.find(L'\0');
        if (end != std::wstring::npos) {
            m_text.resize(end);
        }
    }

    Util::ScopedRegKey m_key;
    std::wstring m_text;
};

// A name with ";" would be read back as two entries, and an empty one would match a bare ";". The
// null test also has to come before a name is turned into a std::wstring for Find.
bool Listable(const wchar_t *name)
{
    return name && *name && !wcschr(name, L';');
}

}  // namespace

void TagAssocMsg::UpdateOL2003MCLAdd(const wchar_t *name)
{
    if (!Listable(name)) {
        return;
    }
    MasterList list;
    // A name already listed is left alone, and the registry is then not written at all.
    if (list.Ready() && list.Find(name) == std::wstring::npos) {
        list.Append(name);
        list.Write();
    }
}

void TagAssocMsg::UpdateOL2003MCLAdd(const char *name)
{
    if (!name) {
        return;
    }
    wchar_t *wide = Util::AnsiiToUnicode(name, CP_ACP);
    // The list copies the name into its own text, so the converted string can be freed right after
    // the call.
    UpdateOL2003MCLAdd(wide);
    Util::FreeConvertedString(wide);
}

void TagAssocMsg::UpdateOL2003MCLMod(const wchar_t *oldName, const wchar_t *newName)
{
    if (!Listable(oldName) || !Listable(newName)) {
        return;
    }
    MasterList list;
    const size_t at = list.Ready() ? list.Find(oldName) : std::wstring::npos;
    if (at != std::wstring::npos) {
        // The entry keeps its place: renaming "Red" to "Crimson" turns "Red;Blue;" into
        // "Crimson;Blue;". When the old name is not listed, the new one is not added either.
        list.Replace(at, wcslen(oldName), newName);
        list.Write();
    }
}

void TagAssocMsg::UpdateOL2003MCLDel(const wchar_t *name)
{
    if (!Listable(name)) {
        return;
    }
    MasterList list;
    const size_t at = list.Ready() ? list.Find(name) : std::wstring::npos;
    if (at != std::wstring::npos) {
        // One more than the name takes its ";" too: deleting "Blue" from "Red;Blue;" erases 5
        // characters at 4 and leaves "Red;".
        list.Erase(at, wcslen(name) + 1);
        list.Write();
    }
}

}  // namespace Korvex::Mapi
