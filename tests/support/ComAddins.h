// The mail client's COM add-ins for a test. AddinKeysSandbox: the client's Addins keys (HKLM and
// HKCU "Software\Microsoft\Office\Outlook\Addins"), emptied when it is made and put back as they
// were when it goes, with entries added in between. RecordingAddins: the recording add-in's module
// (tests/fixtures/comaddin, KvxComAddin.h) loaded for its switches and its record, both cleared
// when it is made and when it goes.
//   AddinKeysSandbox keys;
//   keys.Add(HKEY_CURRENT_USER, kComAddinProgId, 3, L"Recording add-in");
//   RecordingAddins addins;
//   addins.SetSwitches(kComAddinProgId, KvxComAddinQuitInConnection);
//   ... host.StartClient(options) ...
//   EXPECT_EQ(expected, addins.Lines());
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

#include "KvxComAddin.h"
#include "common/ComPtr.h"

namespace Korvex::Test {

class AddinKeysSandbox {
public:
    static constexpr wchar_t kAddinsKey[] = L"Software\\Microsoft\\Office\\Outlook\\Addins";

    AddinKeysSandbox();
    ~AddinKeysSandbox();
    AddinKeysSandbox(const AddinKeysSandbox &) = delete;
    AddinKeysSandbox &operator=(const AddinKeysSandbox &) = delete;

    // An entry whose LoadBehavior is a REG_DWORD; the names only when not empty.
    void Add(HKEY root, const std::wstring &progId, DWORD loadBehavior, const std::wstring &friendlyName = L"",
             const std::wstring &description = L"");
    // Any value of an entry (the entry made when missing).
    void SetValue(HKEY root, const std::wstring &progId, const wchar_t *name, DWORD type, const void *data,
                  DWORD size);
    // The entry's LoadBehavior as a REG_DWORD (-1 when it is missing or of another type).
    static long LoadBehavior(HKEY root, const std::wstring &progId);

private:
    static constexpr wchar_t kBackup[] = L"Software\\KorvexTest\\AddinKeysBackup";
    struct Root {
        HKEY root;
        const wchar_t *backup;
        bool existed = false;
    };
    Root m_roots[2] = {{HKEY_LOCAL_MACHINE, L"Machine"}, {HKEY_CURRENT_USER, L"User"}};
};

class RecordingAddins {
public:
    RecordingAddins();
    ~RecordingAddins();
    RecordingAddins(const RecordingAddins &) = delete;
    RecordingAddins &operator=(const RecordingAddins &) = delete;

    bool Loaded() const { return m_module != nullptr; }
    void SetSwitches(const wchar_t *progId, DWORD switches) const;
    // The record so far, a line each.
    std::vector<std::wstring> Lines() const;
    void Clear() const;
    // The COMAddIn the connected instance of progId was handed (null: none).
    KvxPlatform::ComPtr<IDispatch> Instance(const wchar_t *progId) const;

private:
    template <typename F>
    F Export(const char *name) const
    {
        return m_module ? reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(m_module, name))) : nullptr;
    }

    HMODULE m_module = nullptr;
};

}  // namespace Korvex::Test
