#include "Diagnostics/EventTrace.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Diagnostics/EventTraceSink.h"

namespace Korvex::Util {

namespace {

const GUID kControlGuid = {0x3E17F642, 0xC2BF, 0x4FD0, {0x88, 0xC7, 0xBA, 0x70, 0xCE, 0x2F, 0xE9, 0x47}};
const GUID kRpcClass = {0x2DA4A1BE, 0x1BE1, 0x4080, {0x93, 0x96, 0xD8, 0xB6, 0xF4, 0xBA, 0xEE, 0xC5}};
const GUID kPerformanceClass = {0x56B932F4, 0xA247, 0x40FF, {0x90, 0x09, 0xD7, 0x0F, 0x56, 0x90, 0xB6, 0x2B}};
const GUID kStoreProviderSyncClass = {0xF3152492, 0x3147, 0x47CC, {0xB1, 0x66, 0xE5, 0xC5, 0xA8, 0x2C, 0x93, 0x51}};
const GUID kTransportProviderClass = {0x2D334FB2, 0xB4A8, 0x4CF9, {0x99, 0xF4, 0x75, 0xD8, 0x09, 0xB3, 0x5B, 0xD3}};
const GUID kIdMapperClass = {0x1A6D4062, 0xADD5, 0x4046, {0xB5, 0x09, 0x7F, 0xB6, 0xE5, 0xDE, 0x3D, 0x17}};

constexpr ULONG kTracedGuidFlag = 0x00020000;  // WNODE_FLAG_TRACED_GUID
constexpr size_t kMaxPathChars = 1040;
// The fields before the last one share at most half a record, so that the last one always has
// the other half for each of its fragments.
constexpr ULONG kFixedPartLimit = kTraceRecordBytes / 2;

const wchar_t kUnknownUser[] = L"Unknown User";

// Written by the control callback (on a thread of ETW's choosing), read by every event.
struct ProviderState {
    std::atomic<bool> enabled{false};
    std::atomic<TRACEHANDLE> session{0};
    std::atomic<ULONG> enableFlags{0};
    std::atomic<UCHAR> enableLevel{1};
};

ProviderState g_state;

// The registration of the process's provider, from library load to unload.
class ProviderRegistration {
public:
    ProviderRegistration()
    {
        wchar_t path[kMaxPathChars + 1] = {};
        DWORD length = GetModuleFileNameW(nullptr, path, kMaxPathChars);
        path[length < kMaxPathChars ? length : kMaxPathChars] = 0;
        const wchar_t *slash = wcsrchr(path, L'\\');
        m_exeName = slash ? slash + 1 : path;

        TRACE_GUID_REGISTRATION registration = {&kRpcClass, nullptr};
        if (RegisterTraceGuidsW(TraceProviderControlCallback, nullptr, &kControlGuid, 1, &registration, nullptr,
                                nullptr, &m_handle) != ERROR_SUCCESS) {
            m_handle = 0;  // the process runs without tracing
        }
    }
    ~ProviderRegistration()
    {
        if (m_handle && UnregisterTraceGuids(m_handle) == ERROR_SUCCESS) {
            m_handle = 0;
        }
    }
    ProviderRegistration(const ProviderRegistration &) = delete;
    ProviderRegistration &operator=(const ProviderRegistration &) = delete;

    const std::wstring &ExeName() const { return m_exeName; }
    ULONG ExeNameBytes() const { return static_cast<ULONG>((m_exeName.size() + 1) * sizeof(wchar_t)); }

private:
    std::wstring m_exeName;
    TRACEHANDLE m_handle = 0;
};

ProviderRegistration g_registration;

// The class's enable-flag bit (flags 0 select every class), tested before any field is built.
bool ClassSelected(ULONG classFlag)
{
    ULONG flags = g_state.enableFlags.load();
    return flags == 0 || (flags & classFlag) != 0;
}

bool Active(UCHAR level)
{
    return g_state.enabled.load() && level <= g_state.enableLevel.load();
}

const wchar_t *UserOrUnknown(const wchar_t *user)
{
    return user ? user : kUnknownUser;
}

// The most bytes each text or bytes field before the last may take, so that all of them fit in
// the room of the fixed part: short fields stay whole and only the longest ones are cut.
ULONG LeadingFieldLimit(const TraceEventField *fields, ULONG count, ULONG room)
{
    std::vector<ULONG> sizes;
    for (ULONG i = 0; i < count; ++i) {
        if (fields[i].kind == TraceEventField::Number) {
            room = room > sizeof(ULONG) ? room - sizeof(ULONG) : 0;
        } else if (fields[i].length) {
            sizes.push_back(fields[i].length);
        }
    }
    std::sort(sizes.begin(), sizes.end());
    for (size_t i = 0; i < sizes.size(); ++i) {
        ULONG share = room / static_cast<ULONG>(sizes.size() - i);
        if (sizes[i] > share) {
            return share;
        }
        room -= sizes[i];
    }
    return ULONG_MAX;
}

// Copies one field before the last, cut to the limit. A cut text keeps its terminator so that
// the fields after it can still be read.
ULONG CopyLeadingField(BYTE *record, ULONG used, const TraceEventField &field, ULONG limit)
{
    if (field.kind == TraceEventField::Number) {
        memcpy(record + used, &field.number, sizeof(field.number));
        return sizeof(field.number);
    }
    if (field.length <= limit) {
        memcpy(record + used, field.data, field.length);
        return field.length;
    }
    switch (field.kind) {
    case TraceEventField::WideText: {
        ULONG chars = limit / sizeof(wchar_t);
        ULONG kept = chars > 0 ? (chars - 1) * sizeof(wchar_t) : 0;
        memcpy(record + used, field.data, kept);
        memset(record + used + kept, 0, sizeof(wchar_t));
        return kept + sizeof(wchar_t);
    }
    case TraceEventField::NarrowText: {
        ULONG kept = limit > 0 ? limit - 1 : 0;
        memcpy(record + used, field.data, kept);
        record[used + kept] = 0;
        return kept + 1;
    }
    default:
        memcpy(record + used, field.data, limit);
        return limit;
    }
}

void SetWord(BYTE *record, ULONG offset, USHORT value)
{
    memcpy(record + offset, &value, sizeof(value));
}

void SetLong(BYTE *record, ULONG offset, ULONG value)
{
    memcpy(record + offset, &value, sizeof(value));
}

bool Send(BYTE *record)
{
    return EventTraceSink::TraceEvent(g_state.session.load(), reinterpret_cast<PEVENT_TRACE_HEADER>(record)) ==
           ERROR_SUCCESS;
}

std::string HexId(const BYTE *id, ULONG length)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    if (!id) {
        return text;
    }
    text.reserve(2 * static_cast<size_t>(length));
    for (ULONG i = 0; i < length; ++i) {
        text += kHex[id[i] >> 4];
        text += kHex[id[i] & 0xF];
    }
    return text;
}

int IdMapperEvent(UCHAR type, UCHAR level, ULONG number1, const BYTE *id, ULONG idLength, const char *text,
                  ULONG number2)
{
    if (!ClassSelected(TraceClass::IdMapperFlag) || !Active(level)) {
        return 1;
    }
    std::string hex = HexId(id, idLength);
    const TraceEventField fields[] = {TraceEventField::Value(number1), TraceEventField::Narrow(hex.c_str()),
                                      TraceEventField::Narrow(text), TraceEventField::Value(number2)};
    return WriteTraceEvent(type, level, kIdMapperClass, fields, 4);
}

int RpcTextEvent(UCHAR type, UCHAR level, const wchar_t *user, const char *body, ULONG number1, ULONG number2)
{
    if (!ClassSelected(TraceClass::RpcFlag)) {
        return 1;
    }
    const TraceEventField fields[] = {TraceEventField::Value(number2), TraceEventField::Value(number1),
                                      TraceEventField::Wide(UserOrUnknown(user)), TraceEventField::Narrow(body)};
    return WriteTraceEvent(type, level, kRpcClass, fields, 4);
}

int RpcBytesEvent(UCHAR type, UCHAR level, const wchar_t *user, const BYTE *body, ULONG length, LONG number1,
                  ULONG number2)
{
    if (!ClassSelected(TraceClass::RpcFlag)) {
        return 1;
    }
    const TraceEventField fields[] = {TraceEventField::Value(number2),
                                      TraceEventField::Value(static_cast<ULONG>(number1)),
                                      TraceEventField::Wide(UserOrUnknown(user)), TraceEventField::Raw(body, length)};
    return WriteTraceEvent(type, level, kRpcClass, fields, 4);
}

int RpcHeadersEvent(UCHAR type, UCHAR level, const wchar_t *user, const wchar_t *headers, ULONG number)
{
    if (!ClassSelected(TraceClass::RpcFlag)) {
        return 1;
    }
    const TraceEventField fields[] = {TraceEventField::Value(number), TraceEventField::Wide(UserOrUnknown(user)),
                                      TraceEventField::Wide(headers)};
    return WriteTraceEvent(type, level, kRpcClass, fields, 3);
}

}  // namespace

int WriteTraceEvent(UCHAR type, UCHAR level, const GUID &eventClass, const TraceEventField *fields, ULONG count)
{
    if (!g_state.enabled.load() || level > g_state.enableLevel.load()) {
        return 1;
    }
    if (!fields || count == 0) {
        return 1;
    }
    std::unique_ptr<BYTE[]> record(new (std::nothrow) BYTE[kTraceRecordBytes]());
    if (!record) {
        return 0;
    }
    BYTE *bytes = record.get();
    bytes[4] = type;
    memcpy(bytes + 24, &eventClass, sizeof(GUID));
    SetLong(bytes, 44, kTracedGuidFlag);
    ULONG used = kTraceHeaderBytes;
    memcpy(bytes + used, g_registration.ExeName().c_str(), g_registration.ExeNameBytes());
    used += g_registration.ExeNameBytes();
    const ULONG limit = LeadingFieldLimit(fields, count - 1, kFixedPartLimit - used);
    for (ULONG i = 0; i + 1 < count; ++i) {
        used += CopyLeadingField(bytes, used, fields[i], limit);
    }

    const TraceEventField &last = fields[count - 1];
    if (last.kind == TraceEventField::Number) {
        memcpy(bytes + used, &last.number, sizeof(last.number));
        SetWord(bytes, 0, static_cast<USHORT>(used + sizeof(last.number)));
        SetLong(bytes, 48, 0);
        return Send(bytes) ? 1 : 0;
    }
    if (last.length == 0) {
        return 1;
    }
    const ULONG room = kTraceRecordBytes - used - 1;
    const BYTE *data = static_cast<const BYTE *>(last.data);
    ULONG sent = 0;
    for (ULONG fragment = 0; sent < last.length; ++fragment) {
        ULONG piece = last.length - sent < room ? last.length - sent : room;
        memcpy(bytes + used, data + sent, piece);
        sent += piece;
        ULONG size = used + piece;
        if (sent < last.length) {
            bytes[size] = 0;  // the record ends with one zero byte: exactly the full record
            ++size;
        }
        SetWord(bytes, 0, static_cast<USHORT>(size));
        SetLong(bytes, 48, fragment);
        if (!Send(bytes)) {
            return 0;
        }
    }
    return 1;
}

ULONG WINAPI TraceProviderControlCallback(WMIDPREQUESTCODE request, PVOID, ULONG *, PVOID buffer)
{
    if (request == WMI_ENABLE_EVENTS) {
        g_state.enabled = true;
        TRACEHANDLE session = EventTraceSink::LoggerHandle(buffer);
        g_state.session = session;
        g_state.enableFlags = EventTraceSink::EnableFlags(session);
        g_state.enableLevel = EventTraceSink::EnableLevel(session);
    } else if (request == WMI_DISABLE_EVENTS) {
        g_state.enabled = false;
        g_state.session = 0;
    }
    return 0;
}

bool RPCTraceActive(UCHAR level)
{
    return ClassSelected(TraceClass::RpcFlag) && Active(level);
}

int TraceGenericRPCRequest(UCHAR level, const wchar_t *user, const char *body, ULONG number1, ULONG number2)
{
    return RpcTextEvent(6, level, user, body, number1, number2);
}

int TraceGenericRPCResponse(UCHAR level, const wchar_t *user, const char *body, ULONG number1, ULONG number2)
{
    return RpcTextEvent(7, level, user, body, number1, number2);
}

int TraceGenericRPCRequest(UCHAR level, const wchar_t *user, const BYTE *body, ULONG length, LONG number1,
                           ULONG number2)
{
    return RpcBytesEvent(6, level, user, body, length, number1, number2);
}

int TraceGenericRPCResponse(UCHAR level, const wchar_t *user, const BYTE *body, ULONG length, LONG number1,
                            ULONG number2)
{
    return RpcBytesEvent(7, level, user, body, length, number1, number2);
}

int TraceRPCRequestHeaders(UCHAR level, const wchar_t *user, const wchar_t *headers, ULONG number)
{
    return RpcHeadersEvent(8, level, user, headers, number);
}

int TraceRPCResponseHeaders(UCHAR level, const wchar_t *user, const wchar_t *headers, ULONG number)
{
    return RpcHeadersEvent(9, level, user, headers, number);
}

int TracePerformanceGenericMessage(UCHAR level, const wchar_t *user, const wchar_t *message)
{
    if (!ClassSelected(TraceClass::PerformanceFlag)) {
        return 1;
    }
    const TraceEventField fields[] = {TraceEventField::Wide(UserOrUnknown(user)), TraceEventField::Wide(message)};
    return WriteTraceEvent(0, level, kPerformanceClass, fields, 2);
}

int TracePerformanceSyncMessage(UCHAR level, const wchar_t *user, const wchar_t *text1, const wchar_t *text2)
{
    if (!ClassSelected(TraceClass::PerformanceFlag)) {
        return 1;
    }
    const TraceEventField fields[] = {TraceEventField::Wide(UserOrUnknown(user)), TraceEventField::Wide(text1),
                                      TraceEventField::Wide(text2)};
    return WriteTraceEvent(1, level, kPerformanceClass, fields, 3);
}

int TracePerformanceSyncErrorMessage(UCHAR level, const wchar_t *user, const wchar_t *text1, const wchar_t *text2,
                                     const wchar_t *text3)
{
    if (!ClassSelected(TraceClass::PerformanceFlag)) {
        return 1;
    }
    const TraceEventField fields[] = {TraceEventField::Wide(UserOrUnknown(user)), TraceEventField::Wide(text1),
                                      TraceEventField::Wide(text2), TraceEventField::Wide(text3)};
    return WriteTraceEvent(2, level, kPerformanceClass, fields, 4);
}

int TracePerformanceSyncErrorMessage(UCHAR level, const wchar_t *user, const wchar_t *text1, const wchar_t *text2,
                                     ULONG code)
{
    if (!ClassSelected(TraceClass::PerformanceFlag)) {
        return 1;
    }
    const TraceEventField fields[] = {TraceEventField::Wide(UserOrUnknown(user)), TraceEventField::Wide(text1),
                                      TraceEventField::Wide(text2), TraceEventField::Value(code)};
    return WriteTraceEvent(3, level, kPerformanceClass, fields, 4);
}

int TraceStoreProviderSyncExecutionControlMessage(UCHAR level, const wchar_t *function, const wchar_t *message,
                                                  int flag, const wchar_t *detail)
{
    if (!ClassSelected(TraceClass::StoreProviderSyncFlag)) {
        return 1;
    }
    const TraceEventField fields[] = {TraceEventField::Wide(function), TraceEventField::Wide(message),
                                      TraceEventField::Value(static_cast<ULONG>(flag)),
                                      TraceEventField::Wide(detail)};
    return WriteTraceEvent(0, level, kStoreProviderSyncClass, fields, 4);
}

int TraceStoreProviderSyncSaxHandlingMessage(UCHAR level, const wchar_t *text1, const wchar_t *text2,
                                             const wchar_t *text3, const wchar_t *text4, const wchar_t *text5)
{
    if (!ClassSelected(TraceClass::StoreProviderSyncFlag)) {
        return 1;
    }
    const TraceEventField fields[] = {TraceEventField::Wide(text1), TraceEventField::Wide(text2),
                                      TraceEventField::Wide(text3), TraceEventField::Wide(text4),
                                      TraceEventField::Wide(text5)};
    return WriteTraceEvent(1, level, kStoreProviderSyncClass, fields, 5);
}

int TraceStoreProviderSyncDownloadMessageMessage(UCHAR level, ULONG number, const wchar_t *text1, int success,
                                                 const wchar_t *text2)
{
    if (!ClassSelected(TraceClass::StoreProviderSyncFlag)) {
        return 1;
    }
    const TraceEventField fields[] = {TraceEventField::Value(number), TraceEventField::Wide(text1),
                                      TraceEventField::Value(static_cast<ULONG>(success)),
                                      TraceEventField::Wide(text2)};
    return WriteTraceEvent(2, level, kStoreProviderSyncClass, fields, 4);
}

int TraceConflictResolutionMessage(UCHAR level, ULONG number1, ULONG number2, const wchar_t *text1, ULONG number3,
                                   ULONG number4, const wchar_t *text2, const wchar_t *text3)
{
    if (!ClassSelected(TraceClass::StoreProviderSyncFlag)) {
        return 1;
    }
    const TraceEventField fields[] = {TraceEventField::Value(number1), TraceEventField::Value(number2),
                                      TraceEventField::Wide(text1),    TraceEventField::Value(number3),
                                      TraceEventField::Value(number4), TraceEventField::Wide(text2),
                                      TraceEventField::Wide(text3)};
    return WriteTraceEvent(3, level, kStoreProviderSyncClass, fields, 7);
}

int TraceTransportProviderFileUploadMessage(UCHAR level, ULONG number1, const wchar_t *wide1, int success,
                                            const char *narrow1, const char *narrow2, const char *narrow3,
                                            const wchar_t *wide2, const wchar_t *wide3, ULONG number2)
{
    if (!ClassSelected(TraceClass::TransportProviderFlag)) {
        return 1;
    }
    const TraceEventField fields[] = {
        TraceEventField::Value(number1),  TraceEventField::Wide(wide1),    TraceEventField::Value(static_cast<ULONG>(success)),
        TraceEventField::Narrow(narrow1), TraceEventField::Narrow(narrow2), TraceEventField::Narrow(narrow3),
        TraceEventField::Wide(wide2),     TraceEventField::Wide(wide3),    TraceEventField::Value(number2)};
    return WriteTraceEvent(0, level, kTransportProviderClass, fields, 9);
}

int TraceIdMapperGetMessage(UCHAR level, ULONG number1, const BYTE *id, ULONG idLength, const char *text,
                            ULONG number2)
{
    return IdMapperEvent(0, level, number1, id, idLength, text, number2);
}

int TraceIdMapperPutMessage(UCHAR level, ULONG number1, const BYTE *id, ULONG idLength, const char *text,
                            ULONG number2)
{
    return IdMapperEvent(1, level, number1, id, idLength, text, number2);
}

}  // namespace Korvex::Util
