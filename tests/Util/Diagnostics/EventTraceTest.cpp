// Event tracing: the records of each event, their fragments, and the session's filters. ETW under
// Wine records nothing, so the records are read from the trace sink.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Diagnostics/EventTrace.h"
#include "Diagnostics/EventTraceBase.h"
#include "Diagnostics/EventTraceSink.h"

namespace {

using namespace Korvex::Util;

// The GUIDs are compared with the 16 bytes at offset 24 of a record, which tell the event's class.
// The filter tests pair them with enable-flag bits: 0x01 takes RPC events, 0x04 store provider
// sync events and 0x10 id mapper events.
const GUID kRpcClass = {0x2DA4A1BE, 0x1BE1, 0x4080, {0x93, 0x96, 0xD8, 0xB6, 0xF4, 0xBA, 0xEE, 0xC5}};
const GUID kPerformanceClass = {0x56B932F4, 0xA247, 0x40FF, {0x90, 0x09, 0xD7, 0x0F, 0x56, 0x90, 0xB6, 0x2B}};
const GUID kStoreProviderSyncClass = {0xF3152492, 0x3147, 0x47CC, {0xB1, 0x66, 0xE5, 0xC5, 0xA8, 0x2C, 0x93, 0x51}};
const GUID kTransportProviderClass = {0x2D334FB2, 0xB4A8, 0x4CF9, {0x99, 0xF4, 0x75, 0xD8, 0x09, 0xB3, 0x5B, 0xD3}};
const GUID kIdMapperClass = {0x1A6D4062, 0xADD5, 0x4046, {0xB5, 0x09, 0x7F, 0xB6, 0xE5, 0xDE, 0x3D, 0x17}};
constexpr TRACEHANDLE kSession = 0x1234ABCD;

using EventRecord = std::vector<BYTE>;

// Copies the value out with memcpy because a field after the variable-length executable name may
// sit at an unaligned offset. Nothing checks the range: the caller must make sure that offset plus
// sizeof(T) stays within the record.
template <typename T>
T Read(const EventRecord &record, size_t offset)
{
    T value;
    memcpy(&value, record.data() + offset, sizeof(value));
    return value;
}

// Gives the part of the module path after the last backslash, or the whole path when there is
// none. RecordLayout compares it with the text at the start of a record's data.
std::wstring ExeName()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const wchar_t *slash = wcsrchr(path, L'\\');
    return slash ? slash + 1 : path;
}

// Reads the fields of a record, one kind per field, after the header and the executable's name.
class FieldReader {
public:
    // Skips the fixed header and consumes the executable's name at once, so the first call a test
    // makes reads the event's own first field. Later calls must follow the record's field order,
    // since fields carry no type marks.
    explicit FieldReader(const EventRecord &record) : m_record(record)
    {
        m_offset = kTraceHeaderBytes;
        m_exeName = Wide();
    }
    const std::wstring &ExeNameField() const { return m_exeName; }
    // Stops at the terminator, which is consumed but not returned, or at the end of the record if
    // the text was cut there. The bound m_offset + 1 keeps a lone last byte from being read as
    // half a character.
    std::wstring Wide()
    {
        std::wstring text;
        while (m_offset + 1 < m_record.size()) {
            wchar_t c = Read<wchar_t>(m_record, m_offset);
            m_offset += 2;
            if (!c) {
                break;
            }
            text += c;
        }
        return text;
    }
    std::string Narrow()
    {
        std::string text;
        while (m_offset < m_record.size()) {
            char c = static_cast<char>(m_record[m_offset++]);
            if (!c) {
                break;
            }
            text += c;
        }
        return text;
    }
    // Unlike the text readers this has no end check, so at least four bytes must remain.
    ULONG Number()
    {
        ULONG value = Read<ULONG>(m_record, m_offset);
        m_offset += 4;
        return value;
    }
    // Copies what is left without moving the offset, which suits a raw body that runs to the end
    // of the record with no terminator or length.
    EventRecord Rest() const { return EventRecord(m_record.begin() + static_cast<long>(m_offset), m_record.end()); }
    // Equals the record's size once the last field and its terminator are consumed; tests use that
    // to show that no stray bytes follow.
    size_t Offset() const { return m_offset; }

private:
    // Held by reference, so the record must outlive the reader.
    const EventRecord &m_record;
    size_t m_offset = 0;
    std::wstring m_exeName;
};

// Routes trace writes and session queries to this object's members. The sink's callbacks capture
// the fixture's address, so they must be taken out again before the fixture is destroyed.
class EventTraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EventTraceBackend backend;
        backend.traceEvent = [this](TRACEHANDLE session, PEVENT_TRACE_HEADER header) -> ULONG {
            std::lock_guard<std::mutex> guard(m_lock);
            // A refused write stores nothing and hands back an error code, which lets a test see
            // how the trace functions report failure.
            if (m_failWrites) {
                return ERROR_INVALID_HANDLE;
            }
            const BYTE *bytes = reinterpret_cast<const BYTE *>(header);
            // The record lies in one block with the header at its front, and header->Size counts
            // both. The bytes are copied here, so tests can read them after the trace call has
            // returned.
            m_records.emplace_back(bytes, bytes + header->Size);
            m_sessions.push_back(session);
            return ERROR_SUCCESS;
        };
        // Gives the same session whatever buffer is passed, so the zeroed request blocks in the
        // tests need no content.
        backend.loggerHandle = [](PVOID) -> TRACEHANDLE { return kSession; };
        backend.enableFlags = [this](TRACEHANDLE) { return m_flags; };
        backend.enableLevel = [this](TRACEHANDLE) { return m_level; };
        m_previous = EventTraceSink::Set(backend);
    }
    void TearDown() override
    {
        // The enable state outlives a single test, so it is cleared while this fixture's backend
        // is still installed; only then does the previous backend return. Without the disable, the
        // "no session" check in the RPC test would depend on test order.
        TraceProviderControlCallback(WMI_DISABLE_EVENTS, nullptr, nullptr, nullptr);
        EventTraceSink::Set(m_previous);
    }

    // Flags and level are stored before the callback runs, because the provider learns them
    // through the backend's two queries and not from the request block.
    void Enable(ULONG flags, UCHAR level)
    {
        m_flags = flags;
        m_level = level;
        BYTE request[64] = {};
        EXPECT_EQ(0u, TraceProviderControlCallback(WMI_ENABLE_EVENTS, nullptr, nullptr, request));
    }
    std::vector<EventRecord> Records()
    {
        // Returns a copy made under the lock, so later trace calls can't disturb what a test is
        // examining.
        std::lock_guard<std::mutex> guard(m_lock);
        return m_records;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_records.clear();
        m_sessions.clear();
    }

    std::mutex m_lock;
    std::vector<EventRecord> m_records;
    // Runs parallel to m_records: entry i is the session that record i was sent to.
    std::vector<TRACEHANDLE> m_sessions;
    bool m_failWrites = false;
    ULONG m_flags = 0;
    UCHAR m_level = 4;
    EventTraceBackend m_previous;
};

TEST_F(EventTraceTest, RecordLayout)
{
    // The session level is 5 while the event is traced at 4, so a zero at offset 5 shows that
    // neither of them reaches the record.
    Enable(0, 5);
    EXPECT_EQ(1, TraceRPCRequestHeaders(4, L"alice", L"Host: x", 7));
    std::vector<EventRecord> records = Records();
    ASSERT_EQ(1u, records.size());
    const EventRecord &r = records[0];
    std::wstring exe = ExeName();
    EXPECT_EQ(r.size(), Read<USHORT>(r, 0));
    // After the header and the name with its terminator come 4 bytes for the number, (5 + 1) * 2 =
    // 12 for "alice" and (7 + 1) * 2 = 16 for "Host: x".
    EXPECT_EQ(kTraceHeaderBytes + (exe.size() + 1) * 2 + 4 + 12 + 16, r.size());
    EXPECT_EQ(0, Read<USHORT>(r, 2));
    EXPECT_EQ(8, r[4]);  // request headers
    EXPECT_EQ(0, r[5]);  // the level is not recorded
    EXPECT_EQ(0, Read<USHORT>(r, 6));
    EXPECT_EQ(0u, Read<ULONG>(r, 8));
    EXPECT_EQ(0u, Read<ULONG>(r, 12));
    EXPECT_EQ(0u, Read<ULONGLONG>(r, 16));
    EXPECT_TRUE(IsEqualGUID(kRpcClass, Read<GUID>(r, 24)));
    EXPECT_EQ(0u, Read<ULONG>(r, 40));
    // Offset 44 is the Flags field of EVENT_TRACE_HEADER, and this value is
    // WNODE_FLAG_TRACED_GUID: the class is given by the GUID inside the header.
    EXPECT_EQ(0x00020000u, Read<ULONG>(r, 44));
    // The four bytes after the 48-byte Windows header hold the fragment number, which is 0 for an
    // event that fits in one record.
    EXPECT_EQ(0u, Read<ULONG>(r, 48));
    FieldReader fields(r);
    EXPECT_EQ(exe, fields.ExeNameField());
    // The number is the last argument of the call but the first field of the record.
    EXPECT_EQ(7u, fields.Number());
    EXPECT_EQ(L"alice", fields.Wide());
    EXPECT_EQ(L"Host: x", fields.Wide());
    EXPECT_EQ(r.size(), fields.Offset());
    EXPECT_EQ(kSession, m_sessions[0]);
}

TEST_F(EventTraceTest, EventTypesAndFieldOrder)
{
    Enable(0, 4);
    BYTE body[] = {1, 2, 3};
    // The two numbers are written in reverse of their argument order: 11, 22 goes out as 22, 11,
    // ahead of the user and the request text.
    EXPECT_EQ(1, TraceGenericRPCRequest(4, L"u", "req", 11, 22));
    EXPECT_EQ(1, TraceGenericRPCResponse(4, L"u", body, 3, -1, 2));
    EXPECT_EQ(1, TraceConflictResolutionMessage(4, 1, 2, L"t1", 3, 4, L"t2", L"t3"));
    EXPECT_EQ(1, TraceTransportProviderFileUploadMessage(4, 5, L"w1", 1, "n1", "n2", "n3", L"w2", L"w3", 6));
    std::vector<EventRecord> records = Records();
    ASSERT_EQ(4u, records.size());

    EXPECT_EQ(6, records[0][4]);
    FieldReader request(records[0]);
    EXPECT_EQ(22u, request.Number());
    EXPECT_EQ(11u, request.Number());
    EXPECT_EQ(L"u", request.Wide());
    EXPECT_EQ("req", request.Narrow());

    EXPECT_EQ(7, records[1][4]);
    FieldReader response(records[1]);
    EXPECT_EQ(2u, response.Number());
    EXPECT_EQ(0xFFFFFFFFu, response.Number());
    EXPECT_EQ(L"u", response.Wide());
    // The body is written raw, with neither length nor terminator, so it can only be the last
    // field.
    EXPECT_EQ(EventRecord(body, body + 3), response.Rest());

    EXPECT_EQ(3, records[2][4]);
    EXPECT_TRUE(IsEqualGUID(kStoreProviderSyncClass, Read<GUID>(records[2], 24)));
    FieldReader conflict(records[2]);
    EXPECT_EQ(1u, conflict.Number());
    EXPECT_EQ(2u, conflict.Number());
    EXPECT_EQ(L"t1", conflict.Wide());
    EXPECT_EQ(3u, conflict.Number());
    EXPECT_EQ(4u, conflict.Number());
    EXPECT_EQ(L"t2", conflict.Wide());
    EXPECT_EQ(L"t3", conflict.Wide());

    EXPECT_EQ(0, records[3][4]);
    EXPECT_TRUE(IsEqualGUID(kTransportProviderClass, Read<GUID>(records[3], 24)));
    FieldReader upload(records[3]);
    EXPECT_EQ(5u, upload.Number());
    EXPECT_EQ(L"w1", upload.Wide());
    EXPECT_EQ(1u, upload.Number());
    EXPECT_EQ("n1", upload.Narrow());
    EXPECT_EQ("n2", upload.Narrow());
    EXPECT_EQ("n3", upload.Narrow());
    EXPECT_EQ(L"w2", upload.Wide());
    EXPECT_EQ(L"w3", upload.Wide());
    EXPECT_EQ(6u, upload.Number());
    EXPECT_EQ(records[3].size(), upload.Offset());
}

TEST_F(EventTraceTest, LongBodyIsSentInFragments)
{
    Enable(0, 4);
    // The body is larger than the 64000-byte record limit and than the 65535 that the header's
    // 16-bit size can express, so it has to be split.
    std::vector<BYTE> body(100000);
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<BYTE>('a' + i % 26);
    }
    EXPECT_EQ(1, TraceGenericRPCRequest(4, L"0123456789", body.data(), 100000, 9, 0));
    std::vector<EventRecord> records = Records();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(64000u, records[0].size());
    EXPECT_EQ(64000, Read<USHORT>(records[0], 0));
    EXPECT_EQ(0u, Read<ULONG>(records[0], 48));
    EXPECT_EQ(0, records[0].back());  // a full record ends with one zero byte
    EXPECT_EQ(1u, Read<ULONG>(records[1], 48));

    EventRecord sent;
    for (const EventRecord &r : records) {
        FieldReader fields(r);
        // The leading fields are repeated in each fragment, so each record can be read alone; only
        // the body continues from one to the next.
        EXPECT_EQ(0u, fields.Number());
        EXPECT_EQ(9u, fields.Number());
        EXPECT_EQ(L"0123456789", fields.Wide());
        EventRecord piece = fields.Rest();
        // Only the first record is full here. Its closing zero byte isn't part of the body and
        // must go before the pieces are joined.
        if (&r == &records[0]) {
            piece.pop_back();
        }
        sent.insert(sent.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(body, sent);
}

TEST_F(EventTraceTest, LeadingFieldsAreCutToFitTheRecord)
{
    Enable(0, 4);
    // This leading field alone takes 200000 bytes. It is shortened so that the other fields still
    // fit, while the last field, 80002 bytes with its terminator, is spread over several records.
    std::wstring huge(100000, L'x');
    std::wstring last(40000, L'y');
    EXPECT_EQ(1, TraceStoreProviderSyncSaxHandlingMessage(4, huge.c_str(), L"two", L"three", L"four", last.c_str()));
    std::string hugeNarrow(70000, 'n');
    EXPECT_EQ(1, TraceTransportProviderFileUploadMessage(4, 1, L"w", 1, hugeNarrow.c_str(), "n2", "n3", L"w2", L"w3",
                                                         2));
    std::vector<EventRecord> records = Records();
    // The last field of the first event needs at least two records, and the upload event adds one
    // more at the end.
    ASSERT_GE(records.size(), 3u);
    EventRecord lastSent;
    for (size_t i = 0; i + 1 < records.size(); ++i) {
        const EventRecord &r = records[i];
        ASSERT_LE(r.size(), 64000u);
        FieldReader fields(r);
        std::wstring first = fields.Wide();
        EXPECT_GT(first.size(), 10000u);
        EXPECT_EQ(huge.substr(0, first.size()), first);
        EXPECT_EQ(L"two", fields.Wide());
        EXPECT_EQ(L"three", fields.Wide());
        EXPECT_EQ(L"four", fields.Wide());
        EventRecord rest = fields.Rest();
        // The extra zero byte exists only in a record of the full 64000 bytes; removing it from a
        // shorter one would lose a byte of the text.
        if (r.size() == 64000u) {
            rest.pop_back();
        }
        lastSent.insert(lastSent.end(), rest.begin(), rest.end());  // pieces are cut at any byte
    }
    const BYTE *lastBytes = reinterpret_cast<const BYTE *>(last.c_str());
    EXPECT_EQ(EventRecord(lastBytes, lastBytes + (last.size() + 1) * 2), lastSent);

    const EventRecord &upload = records.back();
    ASSERT_LE(upload.size(), 64000u);
    FieldReader fields(upload);
    EXPECT_EQ(1u, fields.Number());
    EXPECT_EQ(L"w", fields.Wide());
    EXPECT_EQ(1u, fields.Number());
    std::string cut = fields.Narrow();
    // This event has no field that continues in a further record: the long name is cut, and the
    // fields behind it, down to the final number, stay whole.
    EXPECT_LT(cut.size(), hugeNarrow.size());
    EXPECT_EQ("n2", fields.Narrow());
    EXPECT_EQ("n3", fields.Narrow());
    EXPECT_EQ(L"w2", fields.Wide());
    EXPECT_EQ(L"w3", fields.Wide());
    EXPECT_EQ(2u, fields.Number());
    EXPECT_EQ(upload.size(), fields.Offset());
}

// One event of every class.
void TraceOneOfEachClass()
{
    BYTE id[] = {0x0A, 0xFF};
    // The calls run in the order of the GUIDs in the first case of EnableFlagsSelectClasses, which
    // compares records by position. Each event is traced at level 4.
    TraceRPCResponseHeaders(4, L"u", L"h", 1);
    TracePerformanceGenericMessage(4, L"u", L"m");
    TraceStoreProviderSyncDownloadMessageMessage(4, 1, L"a", 1, L"b");
    TraceTransportProviderFileUploadMessage(4, 1, L"w", 1, "a", "b", "c", L"d", L"e", 2);
    TraceIdMapperPutMessage(4, 1, id, 2, "x", 2);
}

TEST_F(EventTraceTest, EnableFlagsSelectClasses)
{
    // Flags of 0 let the five classes through; otherwise a class needs its own bit. 0x11 is 0x01 |
    // 0x10, so RPC and id mapper events pass, while 0x20 matches none of the five.
    const struct {
        ULONG flags;
        std::vector<GUID> classes;
    } cases[] = {
        {0, {kRpcClass, kPerformanceClass, kStoreProviderSyncClass, kTransportProviderClass, kIdMapperClass}},
        {0x04, {kStoreProviderSyncClass}},
        {0x11, {kRpcClass, kIdMapperClass}},
        {0x20, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        Clear();
        Enable(c.flags, 4);
        TraceOneOfEachClass();
        std::vector<EventRecord> records = Records();
        ASSERT_EQ(c.classes.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_TRUE(IsEqualGUID(c.classes[i], Read<GUID>(records[i], 24)));
        }
    }
}

TEST_F(EventTraceTest, SessionLevelFiltersEvents)
{
    // An event passes when its level is not above the session's: the level 4 events are dropped at
    // 0 and 3, and pass at 4 and 255.
    const struct {
        UCHAR level;
        size_t records;
    } cases[] = {{0, 0}, {3, 0}, {4, 5}, {255, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.level));
        Clear();
        Enable(0, c.level);
        TraceOneOfEachClass();
        EXPECT_EQ(c.records, Records().size());
    }
}

TEST_F(EventTraceTest, RpcTraceIsActiveOnlyForASessionThatTakesRpcEventsAtTheLevel)
{
    EXPECT_FALSE(RPCTraceActive(4)) << "no session";
    // Both filters must agree: flags 0x04 exclude RPC events although the level fits, and level 3
    // excludes them although flags 0 take each class.
    const struct {
        ULONG flags;
        UCHAR level;
        bool active;
    } cases[] = {{0, 4, true}, {0x01, 5, true}, {0x04, 4, false}, {0, 3, false}, {0x11, 4, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        SCOPED_TRACE(static_cast<int>(c.level));
        Enable(c.flags, c.level);
        EXPECT_EQ(c.active, RPCTraceActive(4));
    }
    TraceProviderControlCallback(WMI_DISABLE_EVENTS, nullptr, nullptr, nullptr);
    EXPECT_FALSE(RPCTraceActive(4));
}

TEST_F(EventTraceTest, DisabledSessionGetsNothing)
{
    Enable(0, 4);
    TraceProviderControlCallback(WMI_DISABLE_EVENTS, nullptr, nullptr, nullptr);
    // Returns 1 although nothing is recorded: an event that no session wants counts as success,
    // unlike a refused write.
    EXPECT_EQ(1, TracePerformanceGenericMessage(4, L"u", L"m"));
    EXPECT_TRUE(Records().empty());
}

TEST_F(EventTraceTest, NullTexts)
{
    Enable(0, 4);
    EXPECT_EQ(1, TraceRPCRequestHeaders(4, L"u", nullptr, 1));  // nothing to write
    EXPECT_TRUE(Records().empty());
    // A null user is replaced by the text "Unknown User", whereas null headers drop the whole
    // event.
    EXPECT_EQ(1, TraceRPCResponseHeaders(4, nullptr, L"h", 2));
    EXPECT_EQ(1, TraceStoreProviderSyncExecutionControlMessage(4, L"f", nullptr, 1, L"d"));
    std::vector<EventRecord> records = Records();
    ASSERT_EQ(2u, records.size());
    FieldReader header(records[0]);
    EXPECT_EQ(2u, header.Number());
    EXPECT_EQ(L"Unknown User", header.Wide());
    EXPECT_EQ(L"h", header.Wide());
    FieldReader sync(records[1]);
    EXPECT_EQ(L"f", sync.Wide());
    EXPECT_EQ(1u, sync.Number());  // the null message takes no bytes at all
    EXPECT_EQ(L"d", sync.Wide());
}

TEST_F(EventTraceTest, IdMapperIdsAsHexText)
{
    Enable(0, 4);
    BYTE id[] = {0x0A, 0xFF};
    EXPECT_EQ(1, TraceIdMapperGetMessage(4, 3, id, 2, "lookup", 4));
    // A length of 0 still writes the terminator of an empty text. Without it the first Narrow()
    // below would return "store".
    EXPECT_EQ(1, TraceIdMapperPutMessage(4, 5, id, 0, "store", 6));
    std::vector<EventRecord> records = Records();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(0, records[0][4]);
    EXPECT_EQ(1, records[1][4]);
    FieldReader get(records[0]);
    EXPECT_EQ(3u, get.Number());
    EXPECT_EQ("0aff", get.Narrow());
    EXPECT_EQ("lookup", get.Narrow());
    EXPECT_EQ(4u, get.Number());
    FieldReader put(records[1]);
    EXPECT_EQ(5u, put.Number());
    EXPECT_EQ("", put.Narrow());
    EXPECT_EQ("store", put.Narrow());
}

TEST_F(EventTraceTest, FailedWriteReturnsZero)
{
    Enable(0, 4);
    // The session is enabled and wants the event, so the 0 results come from the sink's error and
    // not from a filter.
    m_failWrites = true;
    EXPECT_EQ(0, TracePerformanceSyncMessage(4, L"u", L"a", L"b"));
    EXPECT_EQ(0, TracePerformanceSyncErrorMessage(4, L"u", L"a", L"b", 5u));
}

// The smallest concrete provider: one control GUID and one registration, which points at the
// object's own GUID member.
class TestProvider : public EventTraceBase {
public:
    const GUID &GetControlGuid() const override { return m_guid; }
    ULONG GetTraceGuidCount() const override { return 1; }
    TRACE_GUID_REGISTRATION *GetTraceGuidRegistrations() override { return &m_registration; }

private:
    GUID m_guid = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    TRACE_GUID_REGISTRATION m_registration = {&m_guid, nullptr};
};

TEST_F(EventTraceTest, ProviderObjectKeepsItsEnableState)
{
    TestProvider provider;
    EXPECT_FALSE(provider.TraceEnabled());
    EXPECT_EQ(0u, provider.TraceSession());
    BYTE request[64] = {};
    // The provider object travels as the request context, so a null context leaves nothing to
    // enable and is refused.
    EXPECT_EQ(static_cast<ULONG>(ERROR_INVALID_PARAMETER),
              EventTraceBase::ControlCallback(WMI_ENABLE_EVENTS, nullptr, nullptr, request));
    // Set directly because Enable() would go through TraceProviderControlCallback, not to this
    // object.
    m_level = 6;
    EXPECT_EQ(0u, EventTraceBase::ControlCallback(WMI_ENABLE_EVENTS, &provider, nullptr, request));
    EXPECT_TRUE(provider.TraceEnabled());
    EXPECT_EQ(6, provider.TraceLevel());
    EXPECT_EQ(kSession, provider.TraceSession());
    TestProvider copy(provider);
    EXPECT_TRUE(copy.TraceEnabled());
    EXPECT_EQ(0u, EventTraceBase::ControlCallback(WMI_DISABLE_EVENTS, &provider, nullptr, nullptr));
    EXPECT_FALSE(provider.TraceEnabled());
    EXPECT_EQ(0u, provider.TraceSession());
    // Disabling clears the enabled state and the session but leaves the last level in place, so
    // the level means something only while TraceEnabled() is true.
    EXPECT_EQ(6, provider.TraceLevel());
}

}  // namespace
