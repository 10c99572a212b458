// Fault soak: local changes (mail, contacts and appointments) pushed while the server fails one call
// of the run (a random one of the matching calls, through the injection's skip); once the faults are cleared, at most two
// clean runs leave store and server equal with every change present, and a change the server
// refused for good left as its notice says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "OutlookHost.h"
#include "RegistrySandbox.h"
#include "ScriptedUi.h"
#include "SyncScenario.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace {

struct Fault {
    const char *name;
    std::string injection;  // members of the injection, without the agent
    bool everyCall;         // lands on a random call of the run; else on the first matching one
    bool refusedForGood;    // the new message stays local and gets a notice
    bool maintenance;       // the run shows the maintenance box
    DWORD heldMs = 0;       // how long the server holds the request it fails
};

class SyncSoak : public SyncScenario {
protected:
    static std::wstring Wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }
    // A time in UTC on a day of June 2025.
    static FILETIME JuneAt(int day, WORD hour)
    {
        SYSTEMTIME st{2025, 6, 0, static_cast<WORD>(day), hour, 0, 0, 0};
        FILETIME ft{};
        SystemTimeToFileTime(&st, &ft);
        return ft;
    }
};

TEST_F(SyncSoak, EachFaultOnceThenCleanRunsLeaveStoreAndServerEqual)
{
    // Answers later than the receive time-out count as failed.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, std::wstring(kProductKey) + L"\\Connection", L"ReceiveTimeout", 2000);
    const Fault faults[] = {
        {"connection reset", "\"call\": \"*\", \"reset\": true", true, false, false},
        {"late answer", "\"call\": \"*\", \"delay_ms\": 5000", true, false, false, 5000},
        {"HTTP 500 page", "\"call\": \"*\", \"status\": 500", true, false, false},
        {"DoSFilter", "\"call\": \"*\", \"dos\": true, \"times\": 3", true, false, false},
        {"truncated body", "\"call\": \"*\", \"truncate_after\": 60", true, false, false},
        {"maintenance", "\"call\": \"SyncRequest\", \"fault\": \"account.MAINTENANCE_MODE\"", false, false, true},
        {"quota", "\"call\": \"AddMsgRequest\", \"fault\": \"mail.QUOTA_EXCEEDED\"", false, false, false},
        {"upload too large", "\"path\": \"/service/upload\", \"status\": 413, \"body\": \"413,'kvx','','Message is too large'\"",
         false, true, false},
    };
    // A fixed seed replays one soak; KVX_E2E_SOAK_SEED picks another (0: a fresh one).
    unsigned seed = TestSeed(1);
    if (const char *text = std::getenv("KVX_E2E_SOAK_SEED")) {
        seed = static_cast<unsigned>(std::strtoul(text, nullptr, 10));
    }
    if (seed == 0) {
        seed = FreshSeed();
    }
    SCOPED_TRACE("soak seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::set<std::string> refused;
    int round = 0;
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.name);
        ++round;
        SyncClient client;
        ASSERT_EQ(S_OK, client.Logon(m_profile));
        if (fault.maintenance) {
            client.Host().Ui().ExpectMessageBox(L"The server is temporarily unable to sync '", IDOK);
        }
        // A mail, a contact and an appointment of the round; the flag of the last round's mail
        // and the time of its appointment changed.
        const std::string made = "s" + std::to_string(round) + "-new";
        ASSERT_EQ(S_OK, client.CreateMail(L"/Inbox", Wide(made), L"soak text"));
        m_model.Apply("F create " + made + " /Inbox 00000000");
        const std::string contact = "s" + std::to_string(round) + "-contact";
        ASSERT_EQ(S_OK, client.CreateNamedContact(L"/Contacts", Wide(contact)));
        m_model.Apply("F create " + contact + " /Contacts 00000000");
        const std::string appointment = "s" + std::to_string(round) + "-appt";
        ASSERT_EQ(S_OK, client.CreateAppointment(L"/Calendar", Wide(appointment), JuneAt(round, 9), JuneAt(round, 10)));
        m_model.Apply("F create " + appointment + " /Calendar 00000000");
        if (round > 1) {
            const std::string earlier = "s" + std::to_string(round - 1) + "-new";
            if (!refused.count(earlier)) {
                const bool on = random() % 2 == 0;
                ASSERT_EQ(S_OK, client.SetFlagged(Wide(earlier), on));
                m_model.Apply("F flag " + earlier + " " + (on ? "1" : "0") + " 00000000");
            }
            const std::string moved = "s" + std::to_string(round - 1) + "-appt";
            const FILETIME start = JuneAt(round + 10, static_cast<WORD>(8 + random() % 8));
            ASSERT_EQ(S_OK, client.EditAppointment(Wide(moved), Wide(moved), start, JuneAt(round + 10, 20)));
            m_model.Apply("F time " + moved + " " + UtcText(start) + " 00000000");
        }
        const unsigned skip = fault.everyCall ? random() % 5 : 0;
        Inject(fault.injection + ", \"skip\": " + std::to_string(skip));
        client.Sync();
        ClearInjections();
        // The server carries out a request it held past the time-out only when the hold ends: that
        // change of the mailbox is the server's own, and the clean runs bring in step the mailbox
        // as it stands once it landed, as the comparison reads it.
        Sleep(fault.heldMs);
        if (fault.refusedForGood) {
            refused.insert(made);
        }
        const int runs = client.SyncUntilQuiet([this] { return Server().token; }, 2);
        EXPECT_GT(runs, 0) << fault.name << " (skip " << skip << "): two clean runs still left work";
        ExpectInStep(client, std::string(fault.name) + " (skip " + std::to_string(skip) + ")", refused);
        if (fault.refusedForGood) {
            size_t notices = 0;
            for (const std::string &subject : StoreSnapshot(client.InnerStore()).localOnly) {
                notices += subject.rfind("Server Failure Notice", 0) == 0 ? 1 : 0;
            }
            EXPECT_GT(notices, 0u) << "the refusal has no notice";
        }
        client.Logoff();
        m_model.Reset(m_known);
        for (const std::string &subject : refused) {
            m_model.Refused(subject);
        }
    }
}

}  // namespace
}  // namespace Korvex::Test
