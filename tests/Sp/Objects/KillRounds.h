// The round loop of the random-kill tests of the store's objects: per round the writer role gets
// its store (a file, or a profile), a seed and a serial (100 apart from round to round), is killed
// once it has reported 2 + random() % lineSpan lines and must have reported "R" first; the check
// then gets the round and every line after "R", under a trace of the whole transcript. The rounds
// come from the environment variable (fallback when unset); the loop stops at the first failure.
//   RunKillRounds("KVX_X_KILL_ROUNDS", 5, 5801, "x_writer", WriterTarget(), 24,
//                 [&](int round, const auto &lines) {...});
//
// KillStoreTest is the store both forms of a kill test write and check: the stand-in's file
// opened directly, or (through MAPI) the store of a profile of the host fixture, which each writer
// logs on to in a host process of its own and each check in this process, afresh. The writer
// roles run their work through WithWriterStore.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KillHarness.h"
#include "ObjectStoreFixture.h"

namespace Korvex::Test::StoreObjects {

inline void RunKillRounds(const char *variable, int fallback, unsigned seed, const std::string &role,
                          const std::wstring &target, int lineSpan,
                          const std::function<void(int, const std::vector<std::string> &)> &check)
{
    const int rounds = RoundsFromEnvironment(variable, fallback);
    std::mt19937 random(seed);
    int serial = 0;
    for (int round = 0; round < rounds; ++round) {
        const int lines = 2 + static_cast<int>(random() % static_cast<unsigned>(lineSpan));
        const unsigned writerSeed = random();
        const KilledRun run = RunWriterAndKill(role, {target, std::to_wstring(writerSeed), std::to_wstring(serial)},
                                               lines, random() % 12);
        serial += 100;
        ASSERT_TRUE(run.started);
        ASSERT_FALSE(run.reported.empty()) << "round " << round << ": the writer ended with " << run.exitCode;
        ASSERT_EQ("R", run.reported.front()) << "round " << round;
        std::string transcript;
        for (const std::string &line : run.reported) {
            transcript += line + "\n";
        }
        SCOPED_TRACE(transcript);
        check(round, std::vector<std::string>(run.reported.begin() + 1, run.reported.end()));
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}

// What a writer works on: the store it writes through (the provider's store object, as the client
// has it), the store behind it and that store's IPM subtree.
struct WriterStore {
    IMsgStore *through = nullptr;
    IMsgStore *inner = nullptr;
    IMAPIFolder *ipm = nullptr;
};

// A writer role's store: the file at target wrapped as the provider wraps it, or with throughMapi
// the default store of the profile named target, which a host logs on to. Answers 4 when the store
// does not open, else what work answers.
inline int WithWriterStore(bool throughMapi, const std::wstring &target, const std::function<int(WriterStore &)> &work)
{
    if (!throughMapi) {
        return ChangeTracking::WithChangeStore(target, [&](ChangeTracking::OpenedStore &opened) {
            IMsgStore *inner = opened.Store();
            // The support object the provider's logon would have registered for the profile.
            Rpc::UserSession::SetSupportObject(ChangeTracking::kProfile, opened.pst.support);
            inner->AddRef();
            IUnknown *out = nullptr;
            if (FAILED(Store::ObjectManager::WrapStoreObject(inner, nullptr, nullptr, &out, nullptr, false))) {
                return 4;
            }
            auto *wrapped = static_cast<Store::KorvexMsgStore *>(static_cast<IMsgStore *>(out));
            WriterStore store{wrapped, inner, opened.ipm.Get()};
            const int result = work(store);
            wrapped->Release();
            return result;
        });
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int result = 4;
    {
        OutlookHost host;
        host.UseProfile(std::string(target.begin(), target.end()));
        if (host.Logon() == S_OK && host.OpenDefaultStore() == S_OK) {
            Store::KorvexMsgStore *self = nullptr;
            KvxPstTest::Logon pst;
            Store::IStoreContext *context = nullptr;
            ComPtr<IMAPIFolder> ipm;
            AdoptHostStore(host, self, pst, context, ipm);
            if (ipm) {
                WriterStore store{host.Store(), pst.store.Get(), ipm.Get()};
                result = work(store);
            }
            ipm = ComPtr<IMAPIFolder>();
            pst = KvxPstTest::Logon();
            if (context) {
                context->Release();
            }
            if (self) {
                self->Release();
            }
        }
    }
    CoUninitialize();
    return result;
}

// A writer role: args are the store (a file, or for the host's form a profile), the seed and the
// first serial.
using Writer = int (*)(WriterStore &store, unsigned seed, int serial);
inline int RunWriter(bool throughMapi, const std::vector<std::wstring> &args, Writer write)
{
    if (args.size() < 3) {
        return 2;
    }
    return WithWriterStore(throughMapi, args[0], [&](WriterStore &store) {
        return write(store, static_cast<unsigned>(std::stoul(args[1])), std::stoi(args[2]));
    });
}

class KillStoreTest : public ChangeTracking::ChangeStoreTest {
protected:
    void OpenTestStore() override
    {
        if (!m_throughMapi) {
            OpenStore(m_dir.Path() / L"changes.kdb");
            return;
        }
        if (!m_host) {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            ProfileSandbox::Clean();
            m_server = std::make_unique<TestServer>();
            // One host for the whole case, so that the client's version it sets stays set for the
            // writers, which are killed before they could put it back.
            m_host = std::make_unique<OutlookHost>();
            ASSERT_EQ(S_OK, m_host->CreateProfile(*m_server, m_dir.Path().wstring()));
        }
        ASSERT_EQ(S_OK, m_host->Logon());
        ASSERT_EQ(S_OK, m_host->OpenDefaultStore());
        AdoptHostStore(*m_host, m_self, m_pst, m_context, m_ipm);
    }
    void CloseTestStore() override
    {
        CloseStore();
        if (m_self) {
            m_self->Release();
            m_self = nullptr;
        }
        if (m_host && m_host->Store()) {
            EXPECT_EQ(S_OK, m_host->ReleaseStore());
        }
        if (m_host && m_host->Session()) {
            EXPECT_EQ(S_OK, m_host->Logoff());
        }
    }
    void TearDown() override
    {
        if (m_host) {
            CloseTestStore();
            m_host.reset();
            m_server.reset();
            ProfileSandbox::Clean();
            CoUninitialize();
        }
        ChangeStoreTest::TearDown();
    }

    // What a writer is given: the store file, or the profile.
    std::wstring WriterTarget() const
    {
        return m_throughMapi ? Wide(m_host->ProfileName()) : (m_dir.Path() / L"changes.kdb").wstring();
    }
    static std::wstring Wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }
    bool IsOpen() const { return m_pst.store.Get() != nullptr; }

    // Set by the form through MAPI before its set-up.
    bool m_throughMapi = false;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<OutlookHost> m_host;
    Store::KorvexMsgStore *m_self = nullptr;
};

// The form of a kill test through MAPI: writers are hosts that log on to a profile of the host
// fixture, and each check logs on afresh; it runs in the client's copy (ObjectsInClient).
template <class Test>
class ThroughMapi : public Test {
protected:
    ThroughMapi() { this->m_throughMapi = true; }
    void SetUp() override
    {
        if (!InClientChild()) {
            GTEST_SKIP() << "runs in the client's copy";
        }
        Test::SetUp();
    }
    void TearDown() override
    {
        if (!this->IsSkipped()) {
            Test::TearDown();
        }
    }
};

}  // namespace Korvex::Test::StoreObjects
