// A signed-in store of the stand-in with a GAL synchroniser of its own whose connection goes to the
// test server, where the account has a GAL book of its own; timers and retries run in
// milliseconds. The store context's own GAL synchroniser (made without a server) is stopped first.
#pragma once

#include <gtest/gtest.h>

#include <json/json.h>

#include <string>
#include <vector>

#include "IdMap/IdMapper.h"
#include "LogCapture.h"
#include "Mapi/FolderCreation.h"
#include "RegistrySandbox.h"
#include "ScriptedUi.h"
#include "../../Korvex/support/ServerScript.h"
#include "SyncedStoreFixture.h"
#include "Sync/GalSynchronizer.h"
#include "Sync/GalSynchronizerImpl.h"

namespace Korvex::Test::ChangeTracking {

class GalSyncTest : public SyncedStoreTest {
protected:
    static constexpr DWORD kRunWaitMs = 120000;

    void SetUp() override
    {
        SyncedStoreTest::SetUp();
        m_script = std::make_unique<ServerScript>();
        m_log = std::make_unique<LogCapture>();
        m_context->StopSynchronizing();
        Sync::GalSynchronizerImpl::ResetProcessFlags();
        Sync::GalSynchronizer::Timing fast;
        fast.deltaFirstMs = 20;
        fast.minuteMs = 60;
        fast.pollFirstMs = 20;
        fast.pollPeriodMs = 20;
        fast.secondMs = 1;
        fast.shutdownWaitMs = 30000;
        fast.promptTimeoutMs = 10;
        m_timing = Sync::GalSynchronizer::SetTiming(fast);
        m_params = ServerProfileParams(m_server, m_account);
    }
    void TearDown() override
    {
        DropGal();
        Sync::GalSynchronizer::SetTiming(m_timing);
        Sync::GalSynchronizerImpl::SetMaxMemberPagesForTesting(0);
        m_log.reset();
        m_script.reset();
        SyncedStoreTest::TearDown();
    }

    // A synchroniser of the store, initialised with the test server's parameters.
    Sync::GalSynchronizer *NewGal()
    {
        DropGal();
        m_gal = new Sync::GalSynchronizer(StoreP());
        m_gal->AddRef();
        m_gal->InitGalSync(m_params);
        return m_gal;
    }
    void DropGal()
    {
        if (m_gal) {
            m_gal->RequestShutdown();
            m_gal->Release();
            m_gal = nullptr;
        }
    }
    Sync::GalSynchronizerImpl &Impl() { return *m_gal->GetImpl(); }

    // One run on the worker, waited for.
    void Run(BOOL full, BOOL manual = TRUE, BOOL retry = FALSE)
    {
        if (!m_gal) {
            NewGal();
        }
        ASSERT_TRUE(Start(full, manual, retry));
        WaitForRun();
    }
    // The request timer's tick peeks at the run lock every few milliseconds here; a start that
    // meets the peek is refused as a run in progress, so it is asked again.
    bool Start(BOOL full, BOOL manual, BOOL retry)
    {
        for (int tries = 0; tries < 200; ++tries) {
            if (m_gal->RequestStartup(full, manual, retry)) {
                return true;
            }
            Sleep(5);
        }
        return false;
    }
    void WaitForRun()
    {
        HANDLE thread = m_gal->GetGalSyncThreadHandle();
        ASSERT_NE(nullptr, thread);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kRunWaitMs));
    }
    // Waits until the log holds the text count times.
    bool WaitForLog(const std::wstring &text, size_t count = 1, DWORD ms = 20000)
    {
        for (DWORD waited = 0; waited < ms; waited += 10) {
            if (Logged(text) >= count) {
                return true;
            }
            Sleep(10);
        }
        return false;
    }

    // The account's GAL book (members of the /gal body without braces).
    void Book(const std::string &members)
    {
        const std::string account(m_account.begin(), m_account.end());
        const TestServer::Reply reply =
            m_server.Control(L"POST", L"/gal", "{\"account\": \"" + account + "\", " + members + "}");
        ASSERT_EQ(200u, reply.status) << reply.body;
    }
    void Steer(const std::string &members)
    {
        const std::string account(m_account.begin(), m_account.end());
        const TestServer::Reply reply =
            m_server.Control(L"POST", L"/config", "{\"gal_account\": \"" + account + "\", " + members + "}");
        ASSERT_EQ(200u, reply.status) << reply.body;
    }
    // This process's recorded calls of the name since the case began, oldest first.
    std::vector<Json::Value> Calls(const std::string &call)
    {
        std::vector<Json::Value> found;
        for (const Json::Value &record : m_script->Requests()) {
            if (record["call"].asString() == call) {
                found.push_back(record);
            }
        }
        return found;
    }
    static size_t Occurrences(const std::string &text, const std::string &part)
    {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }

    size_t Logged(const std::wstring &fragment) const
    {
        size_t count = 0;
        for (const Util::LogLine &line : m_log->Lines()) {
            count += line.text.find(fragment) != std::wstring::npos ? 1 : 0;
        }
        return count;
    }

    ComPtr<IMAPIFolder> Gal()
    {
        return ComPtr<IMAPIFolder>(Mapi::GetKorvexFolder(StoreP(), const_cast<wchar_t *>(L"Global Address List")));
    }
    // The GAL folder's contacts: display name or address per message, in table order.
    std::vector<Bytes> GalEntryIds() { return P::EntryIds(P::Contents(Gal().Get(), 0).Get()); }
    std::wstring GalText(const Bytes &eid, ULONG tag) { return P::Text(P::OpenMessage(StoreP(), eid).Get(), tag); }

    // A contact stored as an earlier run would have stored it, and mapped.
    Bytes LocalContact(const std::wstring &uniqueId, long id, const std::wstring &address)
    {
        ComPtr<IMessage> m = P::NewMessage(Gal().Get());
        P::SetText(m.Get(), PR_MESSAGE_CLASS_W, L"IPM.Contact");
        P::SetText(m.Get(), PR_DISPLAY_NAME_W, address);
        P::SetText(m.Get(), Tag(NamedProps::PR_KORVEX_UNIQUE_ID, PT_UNICODE), uniqueId);
        EXPECT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
        SetLong(m.Get(), NamedProps::PR_KORVEX_ID, id);
        Mapi::IdMapper *map = m_context->GetGalIdMapper();
        if (map->GetType() == Mapi::IdMapper::IMT_GAL_USING_REFS) {
            map->Put(uniqueId, id, m.Get());
        } else {
            map->Put(id, m.Get(), 1);
        }
        map->Flush(0);
        return P::EntryIdOf(m.Get());
    }
    // The GAL id map becomes a new one of the older kind keyed by server ids (or, with false, of
    // unique ids); the store's state stays as it is, done, so that no run offers the upgrade.
    void UseServerIdMap(bool serverIds = true)
    {
        m_context->UnInitializeGALMapper();
        Mapi::RemoveMapperData(StoreP(), 1);
        ASSERT_TRUE(m_context->InitializeGALMapper(TRUE, serverIds ? FALSE : TRUE));
        ASSERT_EQ(serverIds ? Mapi::IdMapper::IMT_GAL_USING_KOR_IDS : Mapi::IdMapper::IMT_GAL_USING_REFS,
                  m_context->GetGalIdMapper()->GetType());
    }

    std::unique_ptr<ServerScript> m_script;
    std::unique_ptr<LogCapture> m_log;
    Mapi::ProfileParams m_params;
    Sync::GalSynchronizer *m_gal = nullptr;
    Sync::GalSynchronizer::Timing m_timing;
};

}  // namespace Korvex::Test::ChangeTracking
