// Series checked against an independent expansion of their rules. The test server generates series
// of many shapes from a seed (its recurrence module); they are synced into the store and each
// stored pattern, read back through MAPI, goes to the server, which lists the occurrences it shows
// and compares them with its own RFC 5545 expansion of the series. The way back: each series edited
// locally is pushed, and its rule on the server must still give the same dates; series made
// locally are pushed, and the server's rule must give the dates their patterns show.
// KVX_RECURRENCE_SEED (0: from the clock), KVX_RECURRENCE_SERIES and KVX_RECURRENCE_LOCAL pick
// another run (bench/sp/recurrence-reference).
#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Logging/LogSink.h"
#include "Mapi/NamedProps.h"
#include "MailboxSnapshot.h"
#include "Mapi/NamedPropsManager.h"
#include "StoreHelpers.h"
#include "SyncScenario.h"

namespace Korvex::Test {
namespace {

using KvxPlatform::ComPtr;

unsigned FromEnvironment(const char *name, unsigned fallback)
{
    const char *text = std::getenv(name);
    return text && *text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : fallback;
}

std::string ToHex(const std::vector<BYTE> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (BYTE b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<BYTE> FromHex(const std::string &hex)
{
    std::vector<BYTE> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

FILETIME FromUtcText(const std::string &text)
{
    FILETIME time{};
    EXPECT_TRUE(ParseUtcText(text, time)) << text;
    return time;
}

std::wstring WideText(const std::string &text) { return std::wstring(text.begin(), text.end()); }

Json::Value ParseJson(const std::string &text)
{
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

std::string JsonText(const Json::Value &value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The warnings the product logs while it lives whose text holds the fragment (the series whose
// excluded date was lost shows it among its occurrences in the check).
class WarningLines {
public:
    explicit WarningLines(std::wstring fragment) : m_fragment(std::move(fragment))
    {
        m_previous = Util::LogSink::Set([this](const Util::LogLine &line) {
            if (line.level == Util::LogBits::Warning && line.text.find(m_fragment) != std::wstring::npos) {
                std::lock_guard<std::mutex> guard(m_lock);
                m_lines.push_back(Narrow(line.function + L": " + line.text));
            }
        });
    }
    ~WarningLines() { Util::LogSink::Set(std::move(m_previous)); }
    WarningLines(const WarningLines &) = delete;
    WarningLines &operator=(const WarningLines &) = delete;
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

private:
    static std::string Narrow(const std::wstring &text) { return std::string(text.begin(), text.end()); }

    std::wstring m_fragment;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
    Util::LogSinkFn m_previous;
};

class RecurrenceReference : public SyncScenario {
protected:
    void SetUp() override
    {
        SyncScenario::SetUp();
        m_seed = Seed();
        if (!HasFatalFailure()) {
            ASSERT_EQ(S_OK, m_client.Logon(m_profile));
        }
    }
    void TearDown() override
    {
        m_client.Logoff();
        SyncScenario::TearDown();
    }

    // The run's seed, one for both directions; 0 in the environment takes one from the clock.
    static unsigned Seed()
    {
        static const unsigned seed = [] {
            const unsigned given = FromEnvironment("KVX_RECURRENCE_SEED", 91);
            const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
            return given ? given : static_cast<unsigned>((ticks ^ GetCurrentProcessId()) % 999983) + 1;
        }();
        return seed;
    }

    Json::Value Control(const std::wstring &path, Json::Value body)
    {
        body["account"] = Narrow(m_account);
        body["seed"] = m_seed;
        const TestServer::Reply reply = m_server.Control(L"POST", path, JsonText(body));
        EXPECT_EQ(200u, reply.status) << reply.body;
        return ParseJson(reply.body);
    }

    // The faults of a report, each on its own line; prints the report's figures.
    void ExpectNoFaults(const char *what, const Json::Value &report)
    {
        const Json::Value &faults = report["faults"];
        std::printf("recurrence reference seed %u, %s: %d series, %d occurrences, %d faults\n", m_seed, what,
                    report["series"].asInt(), report["occurrences"].asInt(), static_cast<int>(faults.size()));
        std::string text;
        for (const Json::Value &fault : faults) {
            text += fault["subject"].asString() + " [" + fault["rule"].asString() + "]: " + fault["fault"].asString() + "\n";
        }
        EXPECT_EQ(0u, faults.size()) << what << " (KVX_RECURRENCE_SEED=" << m_seed << ")\n" << text;
    }

    // The appointments of the store's Calendar as the server's check reads them.
    Json::Value StoredSeries()
    {
        Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_client.InnerStore());
        Json::Value items(Json::arrayValue);
        if (!names) {
            ADD_FAILURE() << "the store has no named properties";
            return items;
        }
        auto tag = [names](Mapi::NamedProps::PropIdx index, ULONG type) { return names->GetPropTag(index, type); };
        ComPtr<IMAPIFolder> calendar = m_client.InnerFolder(L"/Calendar");
        if (!calendar) {
            ADD_FAILURE() << "the store has no Calendar";
            return items;
        }
        for (const std::vector<BYTE> &eid : P::EntryIds(P::Contents(calendar.Get(), 0).Get())) {
            ComPtr<IMessage> m = P::OpenMessage(m_client.InnerStore(), eid, 0);
            Json::Value item;
            item["subject"] = Narrow(P::Text(m.Get(), PR_SUBJECT_W));
            item["blob"] = ToHex(P::Binary(m.Get(), tag(Mapi::NamedProps::PidLidAppointmentRecur, PT_BINARY)));
            item["zone_struct"] = ToHex(P::Binary(m.Get(), tag(Mapi::NamedProps::PidLidTimeZoneStruct, PT_BINARY)));
            item["zone_definition"] = ToHex(P::Binary(
                m.Get(), tag(Mapi::NamedProps::PidLidAppointmentTimeZoneDefinitionStartDisplay, PT_BINARY)));
            ULONG whole = tag(Mapi::NamedProps::PidLidAppointmentStartWhole, PT_SYSTIME);
            SizedSPropTagArray(1, tags) = {1, {whole}};
            ULONG count = 0;
            LPSPropValue values = nullptr;
            if (SUCCEEDED(m->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values)) && values &&
                values[0].ulPropTag == whole) {
                item["start"] = UtcText(values[0].Value.ft);
            }
            MAPIFreeBuffer(values);
            items.append(item);
        }
        return items;
    }

    SyncClient m_client;
    unsigned m_seed = 0;
};

TEST_F(RecurrenceReference, ServerSeriesShowTheServersDatesInTheStoreAndKeepThemOnTheWayBack)
{
    const unsigned count = FromEnvironment("KVX_RECURRENCE_SERIES", 40);
    Change("[{\"op\": \"add_recurrence_series\", \"seed\": " + std::to_string(m_seed) +
           ", \"count\": " + std::to_string(count) + "}]");
    {
        WarningLines lost(L"could not find occurrence for this date");
        ASSERT_EQ(S_OK, m_client.Sync());
        std::string text;
        for (const std::string &line : lost.Lines()) {
            text += line + "\n";
        }
        EXPECT_EQ("", text) << "exclusions of the server's series reported as no occurrence";
    }
    Json::Value body;
    body["count"] = count;
    body["items"] = StoredSeries();
    ExpectNoFaults("into the store", Control(L"/recurrence/check", body));

    // Each series edited locally goes back to the server with its rule.
    for (const Json::Value &item : body["items"]) {
        EXPECT_EQ(S_OK, m_client.SetBody(WideText(item["subject"].asString()), L"edited locally"))
            << item["subject"].asString();
    }
    ASSERT_EQ(S_OK, m_client.Sync());
    EXPECT_EQ(0u, m_client.ChangeRecords());
    Json::Value back;
    back["count"] = count;
    ExpectNoFaults("back to the server", Control(L"/recurrence/server", back));
}

TEST_F(RecurrenceReference, SeriesMadeLocallyReachTheServerWithTheDatesTheirPatternsShow)
{
    const unsigned count = FromEnvironment("KVX_RECURRENCE_LOCAL", 20);
    Json::Value ask;
    ask["count"] = count;
    const Json::Value made = Control(L"/recurrence/local", ask);
    for (const Json::Value &series : made["series"]) {
        SyncClient::Series local;
        local.pattern = FromHex(series["blob"].asString());
        local.zoneRecord = FromHex(series["zone_struct"].asString());
        local.zoneDefinition = FromHex(series["zone_definition"].asString());
        local.zoneName = WideText(series["zone_key"].asString());
        local.start = FromUtcText(series["start"].asString());
        local.end = FromUtcText(series["end"].asString());
        local.clipEnd = FromUtcText(series["clip_end"].asString());
        EXPECT_EQ(S_OK, m_client.CreateSeries(L"/Calendar", WideText(series["subject"].asString()), local))
            << series["subject"].asString();
    }
    ASSERT_EQ(S_OK, m_client.Sync());
    EXPECT_EQ(0u, m_client.ChangeRecords());
    Json::Value check;
    check["count"] = count;
    check["local"] = true;
    ExpectNoFaults("made locally", Control(L"/recurrence/server", check));
}

}  // namespace
}  // namespace Korvex::Test
