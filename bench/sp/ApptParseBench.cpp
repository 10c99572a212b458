// The calendar item parser over one weekly series with 50 to 500 exceptions, each with its
// attendees and a recorded reply (the replies look their instance up among the exceptions): the
// thread time per exception of ParseAppointmentNode on a loaded DOM document, best of five runs of
// about 0.4 s each (goal: flat from 50 to 500, the cost per exception at 500 within 1.3x of that
// at 50). Thread time, not wall time: the machine the bench runs on may be shared.
//   appt_parse_bench.exe
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "Mapi/Appointment.h"
#include "Rpc/Dom.h"
#include "SaxHandlers/SyncSAXHandler.h"
#include "ScopedInterface.h"

namespace {

using namespace Korvex;

// Seconds of user and kernel time of this thread.
double ThreadSeconds()
{
    FILETIME created{}, exited{}, kernel{}, user{};
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto ticks = [](const FILETIME &t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

constexpr int kRuns = 5;
constexpr int kExceptionsPerRun = 4000;
constexpr double kGoal = 1.3;

class Handler : public Sync::SaxHandlers::SyncSAXHandler {
public:
    Handler() : SyncSAXHandler(nullptr, nullptr, 0, 0, 1, nullptr, 0) { AddRef(); }
};

// The instance date of exception i: weekly from 5 January 2024.
std::wstring InstanceDate(int i)
{
    SYSTEMTIME first{2024, 1, 0, 5, 10, 0, 0, 0};
    double date = 0;
    SystemTimeToVariantTime(&first, &date);
    SYSTEMTIME day{};
    VariantTimeToSystemTime(date + 7.0 * (i + 1), &day);
    wchar_t text[32];
    swprintf(text, 32, L"%04u%02u%02uT100000", day.wYear, day.wMonth, day.wDay);
    return text;
}

std::wstring Series(int exceptions)
{
    const std::wstring people = L"<or d=\"Owner\" url=\"owner@korvex.test\"/>"
                                L"<at d=\"Ben\" url=\"ben@korvex.test\" ptst=\"NE\" role=\"REQ\"/>"
                                L"<at d=\"Cara\" url=\"cara@korvex.test\" ptst=\"NE\" role=\"OPT\"/>";
    std::wstring xml = L"<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
                       L"<GetAppointmentResponse xmlns=\"urn:korvexMail\"><appt id=\"1000\" uid=\"bench\" md=\"1700000000\">"
                       L"<inv id=\"1001\" seq=\"1\"><tz id=\"America/New_York\" stdoff=\"-300\" dayoff=\"-240\">"
                       L"<standard week=\"1\" dow=\"0\" mon=\"11\" hour=\"2\"/><daylight week=\"2\" dow=\"0\" mon=\"3\" hour=\"2\"/></tz>"
                       L"<comp noBlob=\"1\" name=\"Weekly\"><s d=\"20240105T100000\" tz=\"America/New_York\"/>"
                       L"<e d=\"20240105T110000\" tz=\"America/New_York\"/>" +
                       people + L"<recur><add><rule freq=\"WEE\"><byday><wkday day=\"FR\"/></byday></rule></add></recur>"
                                L"</comp></inv>\r\n";
    for (int i = 0; i < exceptions; ++i) {
        const std::wstring date = InstanceDate(i);
        xml += L"<inv id=\"" + std::to_wstring(1002 + i) + L"\" seq=\"2\" recurId=\"" + date +
               L"\"><tz id=\"America/New_York\" stdoff=\"-300\" dayoff=\"-240\"/><comp noBlob=\"1\" ex=\"1\" "
               L"name=\"Moved " + std::to_wstring(i) + L"\" d=\"1700000000000\"><s d=\"" + date.substr(0, 9) +
               L"150000\" tz=\"America/New_York\"/><e d=\"" + date.substr(0, 9) + L"160000\" tz=\"America/New_York\"/>" +
               people + L"</comp></inv>\r\n";
    }
    xml += L"<replies>";
    for (int i = 0; i < exceptions; ++i) {
        xml += L"<reply at=\"ben@korvex.test\" ptst=\"AC\" recurId=\"" + InstanceDate(i) + L"\"/>\r\n";
    }
    return xml + L"</replies></appt></GetAppointmentResponse></soap:Body></soap:Envelope>";
}

// Seconds of the best run of ParseAppointmentNode over the item (rounds parses per run).
double BestParse(int exceptions, int rounds)
{
    Util::ScopedInterface<IXMLDOMDocument2> document;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const std::wstring xml = Series(exceptions);
    BSTR text = SysAllocStringLen(xml.data(), static_cast<UINT>(xml.size()));
    if (FAILED(Rpc::Dom::CreateDocument(document.Out())) || document->loadXML(text, &loaded) != S_OK ||
        FAILED(Rpc::Dom::SetSelection(document.Get()))) {
        SysFreeString(text);
        std::printf("the document did not load\n");
        return -1.0;
    }
    SysFreeString(text);
    Util::ScopedInterface<IXMLDOMNode> item;
    if (FAILED(Rpc::Dom::SelectSingle(document.Get(), L"//mail:appt", item.Out()))) {
        return -1.0;
    }
    auto *handler = new Handler;
    handler->ParseAppointmentNode(item.Get());  // warms the DOM's selection caches
    if (!handler->CurrentAppointment() || handler->CurrentAppointment()->NumExceptions() != exceptions) {
        std::printf("the parse did not give %d exceptions\n", exceptions);
        handler->Release();
        return -1.0;
    }
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        const double start = ThreadSeconds();
        for (int r = 0; r < rounds; ++r) {
            handler->ParseAppointmentNode(item.Get());
        }
        best = std::min(best, (ThreadSeconds() - start) / rounds);
    }
    handler->Release();
    return best;
}

}  // namespace

int wmain()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::printf("ParseAppointmentNode of a weekly series with n exceptions and a reply per exception\n");
    std::printf("%10s %14s %18s\n", "exceptions", "ms per item", "us per exception");
    double first = 0.0, last = 0.0;
    for (int n : {50, 100, 200, 500}) {
        const double seconds = BestParse(n, kExceptionsPerRun / n);
        if (seconds < 0) {
            return 1;
        }
        const double perException = seconds / n * 1e6;
        std::printf("%10d %14.3f %18.2f\n", n, seconds * 1e3, perException);
        first = first == 0.0 ? perException : first;
        last = perException;
    }
    const double ratio = last / first;
    std::printf("cost per exception at 500 / at 50: %.2fx (goal: at most %.1fx) %s\n", ratio, kGoal,
                ratio <= kGoal ? "met" : "NOT MET");
    CoUninitialize();
    return ratio <= kGoal ? 0 : 2;
}
