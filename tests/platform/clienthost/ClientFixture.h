// A personal-folders profile set up as the client finds a mailbox (Inbox with a subfolder, Drafts,
// Calendar, Contacts, and a few items of each kind), logged on through OutlookHost in this STA
// thread, with the client's object model started over it (unless start is false: the test starts
// it with its own options).
#pragma once

#include <windows.h>
#include <mapix.h>

#include <string>
#include <vector>

#include "LateBound.h"
#include "OutlookHost.h"
#include "ProfileSandbox.h"
#include "TempDir.h"

namespace KvxClientTest {

using Bytes = std::vector<BYTE>;
using Korvex::Test::LateBound;
using KvxPlatform::ComPtr;

// A named property the store keeps for its own items (as the store provider keeps its server ids).
extern const GUID kStoreOwnSet;
constexpr LONG kStoreOwnId = 0x8016;

// Entry ids as the object model shows them, and back.
std::wstring Hex(const Bytes &bytes);
Bytes FromHex(const std::wstring &text);

class ClientFixture {
public:
    explicit ClientFixture(int major = 16, bool start = true);
    ~ClientFixture();

    Korvex::Test::OutlookHost &Host() { return *m_host; }
    LateBound App() const { return LateBound(m_host->Client()); }
    LateBound Space() const;
    IMsgStore *Store() const { return m_host->Store(); }
    IMAPISession *Session() const { return m_host->Session(); }
    static constexpr wchar_t kStoreName[] = L"Client Test Store";

    // Folders by name and items by subject, as made.
    Bytes inbox, sub, drafts, calendar, contacts;
    Bytes mail1, mail2, headerOnly, submitted, privateAppointment, series, contact;
    // The series' first start.
    FILETIME seriesStart{};

    ComPtr<IMAPIFolder> Folder(const Bytes &id) const;
    ULONG ContentCount(const Bytes &folder) const;
    ULONG StoreOwnTag(IMAPIProp *object) const;

private:
    Bytes MakeFolder(IMAPIFolder *parent, const wchar_t *name, const wchar_t *container);
    Bytes MakeMessage(const Bytes &folder, const wchar_t *messageClass, const wchar_t *subject,
                      std::vector<SPropValue> extra = {});

    Korvex::Test::ProfileSandbox m_sandbox;
    Korvex::Test::TempDir m_dir;
    bool m_com = false;
    std::unique_ptr<Korvex::Test::OutlookHost> m_host;
};

}  // namespace KvxClientTest
