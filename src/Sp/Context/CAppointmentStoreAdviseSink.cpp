#include "Context/CAppointmentStoreAdviseSink.h"

#include <mapiutil.h>

#include <cwchar>
#include <vector>

#include "Environment/OutlookEnvironment.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/Memory.h"
#include "Mapi/TemporaryMessages.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\CAppointmentStoreAdviseSink.cpp";
constexpr const wchar_t *kOnNotify = L"Korvex::Store::CAppointmentStoreAdviseSink::OnNotify";
// The log's file name is read into 260 bytes: 129 characters and the terminator.
constexpr DWORD kFileNameBytes = 260;

TraceVarArgs Comment() { return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false); }
TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}

std::wstring LogFileName()
{
    wchar_t name[kFileNameBytes / sizeof(wchar_t)] = {};
    DWORD size = sizeof(name);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Korvex\\Logging", L"FileName", RRF_RT_REG_SZ,
                                        nullptr, name, &size);
    if (status == ERROR_MORE_DATA) {
        ErrorLine(L"Korvex::Store::CAppointmentStoreAdviseSink::DumpFileName", __LINE__)(
            L"Log file name of %u bytes does not fit %u; appointment dump not written", static_cast<unsigned>(size),
            static_cast<unsigned>(kFileNameBytes));
    }
    if (status != ERROR_SUCCESS) {
        return std::wstring();
    }
    return name;
}

}  // namespace

CAppointmentStoreAdviseSink::~CAppointmentStoreAdviseSink()
{
    if (m_pStore) {
        m_pStore->Release();
    }
    m_ulConnection = 0;
}

HRESULT CAppointmentStoreAdviseSink::Initialize(IMsgStore *store)
{
    if (!store) {
        return E_INVALIDARG;
    }
    unsigned char major = 0;
    unsigned char minor = 0;
    Util::GetOutlookVersion(major, minor);
    const ULONG mask = major == 11 ? 0x7E : 0x7C;
    ULONG connection = 0;
    const HRESULT hr = store->Advise(0, nullptr, mask, this, &connection);
    if (FAILED(hr)) {
        ErrorLine(L"Korvex::Store::CAppointmentStoreAdviseSink::Initialize", __LINE__)(
            L"Failed to initiate advise sink on store. Error 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    Util::AutoCriticalSection lock(m_cs);
    m_ulConnection = connection;
    store->AddRef();
    if (m_pStore) {
        m_pStore->Release();
    }
    m_pStore = store;
    return S_OK;
}

std::wstring CAppointmentStoreAdviseSink::DumpFileName(ULONG cbEntryId, const BYTE *entryId,
                                                       const SYSTEMTIME &localTime)
{
    std::wstring name = LogFileName();
    if (name.empty()) {
        return name;
    }
    for (ULONG i = 0; entryId && i < cbEntryId; ++i) {
        name += std::to_wstring(entryId[i]);
    }
    wchar_t time[80] = {};
    swprintf(time, sizeof(time) / sizeof(time[0]), L"%d-%d-%d-%d-%d-%d-%d", localTime.wMonth, localTime.wDay,
             localTime.wYear, localTime.wHour, localTime.wMinute, localTime.wSecond, localTime.wMilliseconds);
    name += time;
    name += L".msg";
    if (name.size() >= MAX_PATH) {
        ErrorLine(L"Korvex::Store::CAppointmentStoreAdviseSink::DumpFileName", __LINE__)(
            L"Appointment dump file name of %d characters does not fit MAX_PATH; not written",
            static_cast<int>(name.size()));
        return std::wstring();
    }
    return name;
}

STDMETHODIMP_(ULONG) CAppointmentStoreAdviseSink::OnNotify(ULONG count, LPNOTIFICATION notifications)
{
    CLogBlock block(AreaGeneral, FnInternal, kOnNotify, std::wstring());
    if (!count || !notifications) {
        ErrorLine(kOnNotify, __LINE__)(L"Invalid notification info received");
        return 0;
    }
    Util::AutoCriticalSection lock(m_cs);
    if (!m_pStore) {
        return 0;
    }
    for (ULONG i = 0; i < count; ++i) {
        const NOTIFICATION &n = notifications[i];
        if (n.ulEventType < fnevNewMail || n.ulEventType > fnevObjectCopied || n.ulEventType == fnevNewMail ||
            n.info.obj.ulObjType != MAPI_MESSAGE) {
            continue;
        }
        const OBJECT_NOTIFICATION &obj = n.info.obj;
        ULONG type = 0;
        Util::ScopedInterface<IMessage> message;
        HRESULT hr = m_pStore->OpenEntry(obj.cbEntryID, obj.lpEntryID, nullptr, MAPI_BEST_ACCESS, &type,
                                         reinterpret_cast<IUnknown **>(message.Out()));
        if (FAILED(hr) || !message) {
            ErrorLine(kOnNotify, __LINE__)(L"Failed to open affected entry. Error 0x%x", static_cast<unsigned>(hr));
            return static_cast<ULONG>(FAILED(hr) ? hr : E_FAIL);
        }
        Util::ScopedBuffer<SPropValue> messageClass;
        hr = HrGetOneProp(message.Get(), PR_MESSAGE_CLASS_W, messageClass.Out());
        if (FAILED(hr) || !messageClass) {
            ErrorLine(kOnNotify, __LINE__)(L"Failed to get PR_MESSAGE_CLASS_W  property. Error 0x%x",
                                           static_cast<unsigned>(hr));
            return static_cast<ULONG>(FAILED(hr) ? hr : E_FAIL);
        }
        if (_wcsicmp(messageClass->Value.lpszW, L"ipm.appointment") != 0 &&
            _wcsicmp(messageClass->Value.lpszW, L"ipm.schedule.meeting") != 0) {
            continue;
        }
        Comment()(L"Received appointment notification with type 0x%x", static_cast<unsigned>(n.ulEventType));
        SYSTEMTIME now{};
        GetLocalTime(&now);
        std::wstring path = DumpFileName(obj.cbEntryID, reinterpret_cast<const BYTE *>(obj.lpEntryID), now);
        if (!path.empty()) {
            Mapi::WriteMessageToFile(message.Get(), path.data());
        }
    }
    return 0;
}

IUnknown *CAppointmentStoreAdviseSink::Create(IMsgStore *store)
{
    auto *sink = new CAppointmentStoreAdviseSink();
    sink->AddRef();
    if (FAILED(sink->Initialize(store))) {
        sink->Release();
        return nullptr;
    }
    return static_cast<IMAPIAdviseSink *>(sink);
}

}  // namespace Korvex::Store
