// Events of the process's trace provider {3E17F642-C2BF-4FD0-88C7-BA70CE2FE947}: server traffic,
// sync progress, uploads and id-map activity, recorded by a trace session started with standard
// tools. One event is one record of at most 64,000 bytes: the trace header, the fragment index, the
// executable's name and the event's fields. A last text or byte field that does not fit is sent in
// fragments; the fields before it are cut so that a record never outgrows its buffer.
//   Korvex::Util::TraceGenericRPCRequest(4, user, body, requestNumber, 0);
// Every function returns 1 when the event was written, filtered out or had nothing to write, and 0
// when writing failed.
#pragma once

#include <windows.h>
#include <wmistr.h>
#include <evntrace.h>

#include "KvxExports.h"

namespace Korvex::Util {

// One field of an event record.
struct TraceEventField {
    enum Kind { WideText, NarrowText, Number, Bytes };
    Kind kind;
    const void *data;  // the characters or bytes; null gives an empty field
    ULONG length;      // bytes, terminator included for texts
    ULONG number;      // the value of a number field

    static TraceEventField Wide(const wchar_t *text)
    {
        return {WideText, text, text ? static_cast<ULONG>((lstrlenW(text) + 1) * sizeof(wchar_t)) : 0, 0};
    }
    static TraceEventField Narrow(const char *text)
    {
        return {NarrowText, text, text ? static_cast<ULONG>(lstrlenA(text) + 1) : 0, 0};
    }
    static TraceEventField Value(ULONG value) { return {Number, nullptr, sizeof(ULONG), value}; }
    static TraceEventField Raw(const void *bytes, ULONG length) { return {Bytes, bytes, bytes ? length : 0, 0}; }
};

// The event classes and the enable-flag bit that selects each.
namespace TraceClass {
constexpr ULONG RpcFlag = 0x01;
constexpr ULONG PerformanceFlag = 0x02;
constexpr ULONG StoreProviderSyncFlag = 0x04;
constexpr ULONG TransportProviderFlag = 0x08;
constexpr ULONG IdMapperFlag = 0x10;
}  // namespace TraceClass

constexpr ULONG kTraceRecordBytes = 64000;
constexpr ULONG kTraceHeaderBytes = 52;  // trace header and fragment index

// Writes one event of the class when a session is enabled at the level or higher; a last text or
// bytes field is split over as many records as it needs.
KVXTOOLS_API int WriteTraceEvent(UCHAR type, UCHAR level, const GUID &eventClass, const TraceEventField *fields,
                                 ULONG count);

// ETW's control callback of the provider: enable (4) and disable (5) requests of a session.
KVXTOOLS_API ULONG WINAPI TraceProviderControlCallback(WMIDPREQUESTCODE request, PVOID context, ULONG *bufferSize,
                                                       PVOID buffer);

// RPC class.
// True when a session takes RPC events at the level: a caller skips preparing a body otherwise.
KVXTOOLS_API bool RPCTraceActive(UCHAR level);
KVXTOOLS_API int TraceGenericRPCRequest(UCHAR level, const wchar_t *user, const char *body, ULONG number1,
                                        ULONG number2);
KVXTOOLS_API int TraceGenericRPCResponse(UCHAR level, const wchar_t *user, const char *body, ULONG number1,
                                         ULONG number2);
KVXTOOLS_API int TraceGenericRPCRequest(UCHAR level, const wchar_t *user, const BYTE *body, ULONG length, LONG number1,
                                        ULONG number2);
KVXTOOLS_API int TraceGenericRPCResponse(UCHAR level, const wchar_t *user, const BYTE *body, ULONG length,
                                         LONG number1, ULONG number2);
KVXTOOLS_API int TraceRPCRequestHeaders(UCHAR level, const wchar_t *user, const wchar_t *headers, ULONG number);
KVXTOOLS_API int TraceRPCResponseHeaders(UCHAR level, const wchar_t *user, const wchar_t *headers, ULONG number);

// Performance class.
KVXTOOLS_API int TracePerformanceGenericMessage(UCHAR level, const wchar_t *user, const wchar_t *message);
KVXTOOLS_API int TracePerformanceSyncMessage(UCHAR level, const wchar_t *user, const wchar_t *text1,
                                             const wchar_t *text2);
KVXTOOLS_API int TracePerformanceSyncErrorMessage(UCHAR level, const wchar_t *user, const wchar_t *text1,
                                                  const wchar_t *text2, const wchar_t *text3);
KVXTOOLS_API int TracePerformanceSyncErrorMessage(UCHAR level, const wchar_t *user, const wchar_t *text1,
                                                  const wchar_t *text2, ULONG code);

// Store provider sync class.
KVXTOOLS_API int TraceStoreProviderSyncExecutionControlMessage(UCHAR level, const wchar_t *function,
                                                               const wchar_t *message, int flag,
                                                               const wchar_t *detail);
KVXTOOLS_API int TraceStoreProviderSyncSaxHandlingMessage(UCHAR level, const wchar_t *text1, const wchar_t *text2,
                                                          const wchar_t *text3, const wchar_t *text4,
                                                          const wchar_t *text5);
KVXTOOLS_API int TraceStoreProviderSyncDownloadMessageMessage(UCHAR level, ULONG number, const wchar_t *text1,
                                                              int success, const wchar_t *text2);
KVXTOOLS_API int TraceConflictResolutionMessage(UCHAR level, ULONG number1, ULONG number2, const wchar_t *text1,
                                                ULONG number3, ULONG number4, const wchar_t *text2,
                                                const wchar_t *text3);

// Transport provider class.
KVXTOOLS_API int TraceTransportProviderFileUploadMessage(UCHAR level, ULONG number1, const wchar_t *wide1,
                                                         int success, const char *narrow1, const char *narrow2,
                                                         const char *narrow3, const wchar_t *wide2,
                                                         const wchar_t *wide3, ULONG number2);

// Id mapper class: the id goes into the record as two lower-case hexadecimal digits per byte.
KVXTOOLS_API int TraceIdMapperGetMessage(UCHAR level, ULONG number1, const BYTE *id, ULONG idLength, const char *text,
                                         ULONG number2);
KVXTOOLS_API int TraceIdMapperPutMessage(UCHAR level, ULONG number1, const BYTE *id, ULONG idLength, const char *text,
                                         ULONG number2);

}  // namespace Korvex::Util
