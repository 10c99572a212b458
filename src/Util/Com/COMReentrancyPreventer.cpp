#include "Com/COMReentrancyPreventer.h"

#include "Com/CMessageFilter.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"

namespace Korvex::Util {

namespace {

TraceVarArgs Comment() { return TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false); }

unsigned Address(const void *object) { return static_cast<unsigned>(reinterpret_cast<UINT_PTR>(object)); }

}  // namespace

COM_TYPE GetCOMType()
{
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (hr == S_OK) {
        CoUninitialize();
        return COM_TYPE_None;
    }
    if (hr == S_FALSE) {
        CoUninitialize();
        return COM_TYPE_STA;
    }
    if (hr == RPC_E_CHANGED_MODE) {
        return COM_TYPE_MTA;
    }
    return COM_TYPE_None;
}

COMReentrancyPreventer::COMReentrancyPreventer()
{
    COM_TYPE type = GetCOMType();
    if (type != COM_TYPE_STA) {
        Comment()(type == COM_TYPE_MTA ? L"CRP: COM_TYPE_MTA" : L"CRP: COM_TYPE_None");
        Comment()(L"CRP: Not installing IMessageFilter because not STA");
        return;
    }
    Comment()(L"CRP: COM_TYPE_STA");
    auto *filter = new CMessageFilter;
    IMessageFilter *installed = nullptr;
    filter->QueryInterface(IID_IMessageFilter, reinterpret_cast<void **>(&installed));
    IMessageFilter *previous = nullptr;
    if (FAILED(CoRegisterMessageFilter(installed, &previous))) {
        installed->Release();
        return;
    }
    m_pFilter = filter;
    m_pPrevious = previous;
    Comment()(L"CRP: Successfully installed IMessageFilter %08X replacing %08X", Address(installed), Address(previous));
}

COMReentrancyPreventer::~COMReentrancyPreventer()
{
    if (!m_pFilter) {
        return;
    }
    IMessageFilter *returned = nullptr;
    if (SUCCEEDED(CoRegisterMessageFilter(m_pPrevious, &returned))) {
        Comment()(L"CRP: Successfully uninstalled IMessageFilter %08X reinstating %08X",
                  Address(static_cast<IMessageFilter *>(m_pFilter)), Address(m_pPrevious));
        if (returned) {
            returned->Release();
        }
    }
    // COM holds the previous filter again; the reference it handed over at installation is done.
    if (m_pPrevious) {
        m_pPrevious->Release();
        m_pPrevious = nullptr;
    }
    static_cast<IMessageFilter *>(m_pFilter)->Release();
    m_pFilter = nullptr;
}

}  // namespace Korvex::Util
