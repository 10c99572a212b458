// The owner's addresses from the GAL and the recipients of a downloaded message that name the owner
// under one of them: patched search keys (whatever the case), every other column kept, the GAL read
// once per refresh interval, and the messages that are left alone.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <cwctype>
#include <string>
#include <vector>

#include "../Sync/GalSyncFixture.h"
#include "SaxHandlers/AliasesCache.h"
#include "SaxHandlers/DeltaSyncServerChangesSAXHandler.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using Sync::SaxHandlers::AliasesCache;
using Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler;

LONGLONG g_now = 1700000000;

Bytes Key(const std::string &text) { return Bytes(text.begin(), text.end() + 1); }

struct Recipient {
    std::wstring name;
    std::wstring address;
    Bytes searchKey;  // empty: none
};

class GalAliases : public GalSyncTest {
protected:
    void SetUp() override
    {
        GalSyncTest::SetUp();
        AliasesCache::Instance().Clear();
        AliasesCache::Instance().SetClockForTesting([] { return g_now; });
        AliasesCache::Instance().SetRefreshIntervalForTesting(600);
    }
    void TearDown() override
    {
        AliasesCache::Instance().SetClockForTesting(nullptr);
        AliasesCache::Instance().SetRefreshIntervalForTesting(0);
        AliasesCache::Instance().Clear();
        GalSyncTest::TearDown();
    }
    // A GAL contact whose aliases are the addresses.
    void GalEntry(const std::vector<std::wstring> &aliases)
    {
        const Bytes eid = LocalContact(L"entry" + std::to_wstring(++m_entries), 0, aliases.front());
        ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid);
        std::vector<wchar_t *> texts;
        for (const std::wstring &alias : aliases) {
            texts.push_back(const_cast<wchar_t *>(alias.c_str()));
        }
        SPropValue v{};
        v.ulPropTag = Tag(NamedProps::PR_CONTACT_MAIL_ALIASES, PT_MV_UNICODE);
        v.Value.MVszW.cValues = static_cast<ULONG>(texts.size());
        v.Value.MVszW.lppszW = texts.data();
        ASSERT_EQ(S_OK, m->SetProps(1, &v, nullptr));
        ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    }
    // A downloaded message with its recipients, received by the key (none when empty).
    ComPtr<IMessage> Mail(const std::vector<Recipient> &recipients, const Bytes &receivedBy)
    {
        ComPtr<IMessage> m = P::NewMessage(m_ipm.Get());
        P::SetText(m.Get(), PR_MESSAGE_CLASS_W, L"IPM.Note");
        if (!receivedBy.empty()) {
            SPropValue v{};
            v.ulPropTag = PR_RECEIVED_BY_SEARCH_KEY;
            v.Value.bin = Bin(receivedBy);
            EXPECT_EQ(S_OK, m->SetProps(1, &v, nullptr));
        }
        ADRLIST *list = nullptr;
        EXPECT_EQ(S_OK, MAPIAllocateBuffer(CbNewADRLIST(recipients.size()), reinterpret_cast<void **>(&list)));
        list->cEntries = static_cast<ULONG>(recipients.size());
        std::vector<std::vector<SPropValue>> rows(recipients.size());
        for (size_t i = 0; i < recipients.size(); ++i) {
            const Recipient &r = recipients[i];
            std::vector<SPropValue> &row = rows[i];
            row.resize(4);
            row[0].ulPropTag = PR_DISPLAY_NAME_W;
            row[0].Value.lpszW = const_cast<wchar_t *>(r.name.c_str());
            row[1].ulPropTag = PR_EMAIL_ADDRESS_W;
            row[1].Value.lpszW = const_cast<wchar_t *>(r.address.c_str());
            row[2].ulPropTag = PR_RECIPIENT_TYPE;
            row[2].Value.l = MAPI_TO;
            row[3].ulPropTag = PR_ADDRTYPE_W;
            row[3].Value.lpszW = const_cast<wchar_t *>(L"SMTP");
            if (!r.searchKey.empty()) {
                SPropValue key{};
                key.ulPropTag = PR_SEARCH_KEY;
                key.Value.bin = Bin(r.searchKey);
                row.push_back(key);
            }
            list->aEntries[i].cValues = static_cast<ULONG>(row.size());
            list->aEntries[i].rgPropVals = row.data();
        }
        EXPECT_EQ(S_OK, m->ModifyRecipients(MODRECIP_ADD, list));
        MAPIFreeBuffer(list);
        EXPECT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
        return m;
    }
    void Resolve(IMessage *message)
    {
        auto *handler = new DeltaSyncServerChangesSAXHandler(StoreP(), nullptr, 0, 0, 1, nullptr, nullptr, 0);
        handler->AddRef();
        EXPECT_EQ(S_OK, handler->Initialize());
        handler->ResolveAliases(message);
        handler->Release();
        EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    }
    // Each recipient's address, name, type and search key ("-" for none), in table order.
    std::vector<std::wstring> Rows(IMessage *message)
    {
        ComPtr<IMAPITable> table;
        EXPECT_EQ(S_OK, message->GetRecipientTable(MAPI_UNICODE, table.Put()));
        SizedSPropTagArray(4, columns) = {4, {PR_EMAIL_ADDRESS_W, PR_DISPLAY_NAME_W, PR_RECIPIENT_TYPE, PR_SEARCH_KEY}};
        LPSRowSet rows = nullptr;
        EXPECT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0,
                                       &rows));
        std::vector<std::wstring> out;
        for (ULONG i = 0; rows && i < rows->cRows; ++i) {
            const SPropValue *p = rows->aRow[i].lpProps;
            std::wstring key = L"-";
            if (p[3].ulPropTag == PR_SEARCH_KEY) {
                key.assign(p[3].Value.bin.lpb, p[3].Value.bin.lpb + p[3].Value.bin.cb - 1);
            }
            out.push_back(std::wstring(p[0].Value.lpszW) + L"|" + p[1].Value.lpszW + L"|" +
                          std::to_wstring(p[2].Value.l) + L"|" + key);
        }
        FreeProws(rows);
        return out;
    }

    // The store owner is the fixture's server account; its search key is the upper-case SMTP form.
    std::wstring OwnerKeyText() const
    {
        std::wstring key = L"SMTP:" + m_account;
        for (wchar_t &c : key) {
            c = static_cast<wchar_t>(towupper(c));
        }
        return key;
    }
    Bytes OwnerKey() const
    {
        const std::wstring key = OwnerKeyText();
        return Key(std::string(key.begin(), key.end()));
    }

    int m_entries = 0;
};

TEST_F(GalAliases, RecipientsNamingTheOwnerUnderAnAliasGetTheOwnersSearchKeyAndTheGalIsReadOncePerInterval)
{
    GalEntry({L"someone@example.test"});
    GalEntry({m_account, L"owner.alias@example.test", L"Second@Example.Test"});
    const Bytes owner = OwnerKey();
    ComPtr<IMessage> mail = Mail({{L"Alias", L"OWNER.ALIAS@example.test", Key("SMTP:OWNER.ALIAS")},
                                  {L"Stranger", L"stranger@example.test", Key("SMTP:STRANGER")},
                                  {L"Owner", m_account, owner},
                                  {L"Second", L"second@example.test", {}}},
                                 owner);
    Resolve(mail.Get());
    const std::wstring ownerKey = OwnerKeyText();
    EXPECT_EQ((std::vector<std::wstring>{L"OWNER.ALIAS@example.test|Alias|1|" + ownerKey,
                                         L"stranger@example.test|Stranger|1|SMTP:STRANGER",
                                         m_account + L"|Owner|1|" + ownerKey,
                                         L"second@example.test|Second|1|-"}),
              Rows(mail.Get()));
    EXPECT_EQ(3u, Logged(L"Adding alias from GAL: "));
    EXPECT_EQ(1u, Logged(L"Patching email address for the OWNER.ALIAS@example.test recipient"));
    EXPECT_EQ(1u, Logged(L"RESPROP_SEARCH_KEY for the 3 recipient does not exist"));
    // A second mail within the interval: the cached set, no look-up in the GAL.
    ComPtr<IMessage> second = Mail({{L"Alias", L"owner.alias@example.test", Key("SMTP:X")}}, owner);
    Resolve(second.Get());
    EXPECT_EQ(3u, Logged(L"Adding alias from GAL: "));
    EXPECT_EQ(L"owner.alias@example.test|Alias|1|" + ownerKey, Rows(second.Get()).at(0));
    // Past the interval it reads the GAL again.
    g_now += 601;
    Resolve(Mail({{L"Alias", L"owner.alias@example.test", Key("SMTP:X")}}, owner).Get());
    EXPECT_EQ(6u, Logged(L"Adding alias from GAL: "));
}

TEST_F(GalAliases, MessagesAreLeftAloneWithoutAliasesOrWithoutTheReceivedByKey)
{
    const Bytes owner = OwnerKey();
    ComPtr<IMessage> mail = Mail({{L"Owner", m_account, Key("SMTP:OLD")}}, owner);
    const std::vector<std::wstring> before = Rows(mail.Get());
    Resolve(mail.Get());
    EXPECT_EQ(1u, Logged(L"Adding owner to aliases: " + m_account));
    EXPECT_EQ(1u, Logged(L"We dont have any aliases to process"));
    EXPECT_EQ(before, Rows(mail.Get()));
    AliasesCache::Instance().Clear();
    GalEntry({m_account, L"owner.alias@example.test"});
    ComPtr<IMessage> unreceived = Mail({{L"Alias", L"owner.alias@example.test", Key("SMTP:OLD")}}, {});
    Resolve(unreceived.Get());
    EXPECT_EQ(1u, Logged(L"Couldn't obtain PR_RECEIVED_BY_SEARCH_KEY"));
    EXPECT_EQ(L"owner.alias@example.test|Alias|1|SMTP:OLD", Rows(unreceived.Get()).at(0));
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
