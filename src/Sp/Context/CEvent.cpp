#include "Context/CEvent.h"

CEvent::CEvent(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, const wchar_t *name)
{
    m_hEvent = CreateEventW(security, manualReset, initialState, name);
    if (!m_hEvent || m_hEvent == INVALID_HANDLE_VALUE || name) {
        m_dwCreationError = GetLastError();
    }
}

CEvent::~CEvent()
{
    Close();
}

BOOL CEvent::Set()
{
    return SetEvent(m_hEvent);
}

BOOL CEvent::Reset()
{
    return ResetEvent(m_hEvent);
}

DWORD CEvent::Wait(DWORD milliseconds)
{
    return WaitForSingleObject(m_hEvent, milliseconds);
}

DWORD CEvent::WaitAny(CEvent *second, BOOL waitAll, DWORD milliseconds)
{
    HANDLE handles[2] = {m_hEvent, second ? second->m_hEvent : nullptr};
    return WaitForMultipleObjects(2, handles, waitAll, milliseconds);
}

DWORD CEvent::WaitAny(CEvent *second, CEvent *third, BOOL waitAll, DWORD milliseconds)
{
    HANDLE handles[3] = {m_hEvent, second ? second->m_hEvent : nullptr, third ? third->m_hEvent : nullptr};
    return WaitForMultipleObjects(3, handles, waitAll, milliseconds);
}

DWORD CEvent::WaitAny(HANDLE second, const HANDLE *third, BOOL waitAll, DWORD milliseconds)
{
    HANDLE handles[3] = {m_hEvent, second, third ? *third : nullptr};
    return WaitForMultipleObjects(3, handles, waitAll, milliseconds);
}

void CEvent::Close()
{
    if (m_hEvent && m_hEvent != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hEvent);
    }
    m_hEvent = nullptr;
}
