// The reader of the client's Addins keys, over two stand-in roots of the user's registry.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "AddinKeys.h"

namespace KvxClientTest {
namespace {

using KvxClient::AddinKey;
using KvxClient::AddinKeys;
using Kind = AddinKey::Kind;

constexpr wchar_t kRoots[] = L"Software\\KorvexTest\\AddinKeys";

class Roots {
public:
    Roots()
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, kRoots);
        machine = Open(L"\\Machine");
        user = Open(L"\\User");
    }
    ~Roots()
    {
        RegCloseKey(machine);
        RegCloseKey(user);
        RegDeleteTreeW(HKEY_CURRENT_USER, kRoots);
        RegDeleteKeyW(HKEY_CURRENT_USER, kRoots);
    }
    // Creates the Addins key itself, without entries.
    void MakeAddinsKey(HKEY root)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, AddinKeys::kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        RegCloseKey(key);
    }
    void Set(HKEY root, const std::wstring &progId, const wchar_t *name, DWORD type, const void *data, DWORD size)
    {
        const std::wstring path = std::wstring(AddinKeys::kPath) + L"\\" + progId;
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        if (name) {
            EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE *>(data), size));
        }
        RegCloseKey(key);
    }
    void SetDword(HKEY root, const std::wstring &progId, const wchar_t *name, DWORD value)
    {
        Set(root, progId, name, REG_DWORD, &value, sizeof value);
    }
    void SetText(HKEY root, const std::wstring &progId, const wchar_t *name, const std::wstring &text)
    {
        Set(root, progId, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    std::vector<AddinKey> Read() const { return AddinKeys::Read(machine, user); }

    HKEY machine = nullptr;
    HKEY user = nullptr;

private:
    static HKEY Open(const wchar_t *name)
    {
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kRoots) + name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr);
        return key;
    }
};

TEST(ClientAddinKeys, EachLoadBehaviorOfOneEntry)
{
    const DWORD qword[2] = {3, 0};
    const WORD shortValue = 3;
    const DWORD three = 3;
    const struct {
        const char *name;
        DWORD type;  // REG_NONE: no LoadBehavior at all
        const void *data;
        DWORD size;
        Kind kind;
        DWORD loadBehavior;
        LONG error;
    } cases[] = {
        {"3 connects", REG_DWORD, &three, 4, Kind::Connect, 3, ERROR_SUCCESS},
        {"as text", REG_SZ, L"3", 4, Kind::NotLoadable, 0, ERROR_DATATYPE_MISMATCH},
        {"as binary", REG_BINARY, &three, 4, Kind::NotLoadable, 0, ERROR_DATATYPE_MISMATCH},
        {"two bytes", REG_DWORD, &shortValue, 2, Kind::NotLoadable, 0, ERROR_DATATYPE_MISMATCH},
        {"a quad word", REG_QWORD, qword, 8, Kind::NotLoadable, 0, ERROR_DATATYPE_MISMATCH},
        {"missing", REG_NONE, nullptr, 0, Kind::NotLoadable, 0, ERROR_FILE_NOT_FOUND},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Roots roots;
        roots.SetText(roots.user, L"Some.Addin", L"FriendlyName", L"Some add-in");
        roots.SetText(roots.user, L"Some.Addin", L"Description", L"Does something");
        if (c.type != REG_NONE) {
            roots.Set(roots.user, L"Some.Addin", L"LoadBehavior", c.type, c.data, c.size);
        }
        const std::vector<AddinKey> found = roots.Read();
        ASSERT_EQ(1u, found.size());
        EXPECT_EQ(L"Some.Addin", found[0].progId);
        EXPECT_FALSE(found[0].machine);
        EXPECT_EQ(L"Some add-in", found[0].friendlyName);
        EXPECT_EQ(L"Does something", found[0].description);
        EXPECT_EQ(c.kind, found[0].kind);
        EXPECT_EQ(c.loadBehavior, found[0].loadBehavior);
        EXPECT_EQ(c.error, found[0].error);
    }
    // Any other number is listed, not connected.
    for (DWORD value : {2u, 0u, 1u, 8u, 9u, 16u}) {
        Roots roots;
        roots.SetDword(roots.machine, L"Other.Addin", L"LoadBehavior", value);
        const std::vector<AddinKey> found = roots.Read();
        ASSERT_EQ(1u, found.size()) << value;
        EXPECT_EQ(Kind::Listed, found[0].kind) << value;
        EXPECT_EQ(value, found[0].loadBehavior);
        EXPECT_TRUE(found[0].machine);
    }
}

TEST(ClientAddinKeys, TheMachinesEntriesComeFirstAndAProgIdIsTakenOnce)
{
    Roots roots;
    roots.SetDword(roots.machine, L"A.Addin", L"LoadBehavior", 3);
    roots.SetText(roots.machine, L"A.Addin", L"FriendlyName", L"machine's");
    roots.Set(roots.machine, L"Broken.Addin", nullptr, REG_NONE, nullptr, 0);  // a key without values
    roots.SetDword(roots.machine, L"B.Addin", L"LoadBehavior", 2);
    roots.SetDword(roots.user, L"a.addin", L"LoadBehavior", 2);  // the same ProgID, in other letters
    roots.SetText(roots.user, L"a.addin", L"FriendlyName", L"user's");
    roots.SetDword(roots.user, L"C.Addin", L"LoadBehavior", 3);
    roots.SetDword(roots.user, L"C.Addin", L"FriendlyName", 7);  // a name of another type reads as none
    const std::vector<AddinKey> found = roots.Read();
    ASSERT_EQ(4u, found.size());
    EXPECT_EQ(L"A.Addin", found[0].progId);
    EXPECT_TRUE(found[0].machine);
    EXPECT_EQ(Kind::Connect, found[0].kind);
    EXPECT_EQ(L"machine's", found[0].friendlyName);
    // Each key's entries in the registry's (alphabetical) order; the broken one stops nothing.
    EXPECT_EQ(L"B.Addin", found[1].progId);
    EXPECT_EQ(Kind::Listed, found[1].kind);
    EXPECT_EQ(L"Broken.Addin", found[2].progId);
    EXPECT_EQ(Kind::NotLoadable, found[2].kind);
    EXPECT_EQ(L"C.Addin", found[3].progId);
    EXPECT_FALSE(found[3].machine);
    EXPECT_EQ(Kind::Connect, found[3].kind);
    EXPECT_EQ(L"", found[3].friendlyName);
}

TEST(ClientAddinKeys, NoAddinsKeyOrAnEmptyOneListsNothing)
{
    Roots roots;
    EXPECT_TRUE(roots.Read().empty());
    roots.MakeAddinsKey(roots.machine);
    roots.MakeAddinsKey(roots.user);
    EXPECT_TRUE(roots.Read().empty());
}

}  // namespace
}  // namespace KvxClientTest
