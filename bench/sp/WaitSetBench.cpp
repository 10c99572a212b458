// The waitset thread's reading of an answer of the administration namespace: ProcessWaitSetResponse
// of an answer with an error element (of a type that is only counted) for each of N accounts, N
// from 100 to 1,000. Goal: the cost per account flat (the 1,000-account cost per account within
// 2x of the 100-account one). Logging is off (no logging settings in the registry).
#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <list>
#include <string>

#include "Context/WaitSet.h"
#include "Rpc/Dom.h"
#include "Rpc/Response.h"

namespace {

using namespace Korvex;
using Clock = std::chrono::steady_clock;

std::wstring Id(int i)
{
    wchar_t text[64];
    swprintf(text, 64, L"{%08X-0000-4000-8000-%012X}", static_cast<unsigned>(i), static_cast<unsigned>(i));
    return text;
}

IXMLDOMDocument2 *AnswerFor(int accounts)
{
    std::wstring xml = L"<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
                       L"<AdminWaitSetResponse xmlns=\"urn:korvexAdmin\" waitSet=\"ws-1\" seq=\"7\">";
    for (int i = 0; i < accounts; ++i) {
        xml += L"<error id=\"" + Id(i) + L"\" t=\"SERVICE_BUSY\"/>";
    }
    xml += L"</AdminWaitSetResponse></soap:Body></soap:Envelope>";
    IXMLDOMDocument2 *document = nullptr;
    if (FAILED(Rpc::Dom::CreateDocument(&document)) || !document) {
        return nullptr;
    }
    document->put_async(VARIANT_FALSE);
    BSTR text = SysAllocString(xml.c_str());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    document->loadXML(text, &loaded);
    SysFreeString(text);
    return document;
}

// Microseconds per account of one ProcessWaitSetResponse, the best of a few rounds.
double PerAccount(int accounts)
{
    IXMLDOMDocument2 *document = AnswerFor(accounts);
    if (!document) {
        return -1;
    }
    Rpc::Response *response = Rpc::Response::Manager::NewResponse(document);
    Store::CWaitSet waitSet(L"Bench", L"mail.example.test", TRUE);
    std::list<Store::AccountWaitsetInfo> copy;
    for (int i = 0; i < accounts; ++i) {
        Store::AccountWaitsetInfo entry;
        entry.name = L"user" + std::to_wstring(i) + L"@example.test";
        entry.id = Id(i);
        copy.push_back(entry);
    }
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        int failures = 3;
        const Clock::time_point start = Clock::now();
        waitSet.ProcessWaitSetResponse(copy, response, nullptr, failures);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds < best) {
            best = seconds;
        }
    }
    Rpc::Response::Manager::DeleteResponse(response);
    document->Release();
    return best * 1e6 / accounts;
}

}  // namespace

int wmain()
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        std::printf("CoInitializeEx failed\n");
        return 1;
    }
    std::printf("accounts  us/account\n");
    double first = 0;
    double last = 0;
    for (int accounts : {100, 300, 1000}) {
        const double cost = PerAccount(accounts);
        if (cost < 0) {
            std::printf("could not build the answer for %d accounts\n", accounts);
            return 1;
        }
        std::printf("%8d  %10.2f\n", accounts, cost);
        if (accounts == 100) {
            first = cost;
        }
        last = cost;
    }
    const double ratio = first > 0 ? last / first : 0;
    std::printf("1000 against 100: %.2fx%s\n", ratio, ratio <= 2.0 ? "" : "  (over 2x: not flat)");
    CoUninitialize();
    return 0;
}
