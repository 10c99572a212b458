// A Win32 event handle and the waits on it alone or together with one or two other handles.
#pragma once

#include <windows.h>

class CEvent {
public:
    CEvent(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, const wchar_t *name);
    ~CEvent();
    CEvent(const CEvent &) = delete;
    CEvent &operator=(const CEvent &) = delete;

    BOOL Set();
    BOOL Reset();
    DWORD Wait(DWORD milliseconds);
    // Index 0 of the result is this event, then the others in the order given; an absent event
    // is waited on as an empty handle.
    DWORD WaitAny(CEvent *second, BOOL waitAll, DWORD milliseconds);
    DWORD WaitAny(CEvent *second, CEvent *third, BOOL waitAll, DWORD milliseconds);
    DWORD WaitAny(HANDLE second, const HANDLE *third, BOOL waitAll, DWORD milliseconds);
    void Close();

    HANDLE Handle() const { return m_hEvent; }
    // GetLastError of the creation when it failed or the event has a name (so ERROR_ALREADY_EXISTS
    // shows that a named event was opened); 0 otherwise.
    DWORD CreationError() const { return m_dwCreationError; }

private:
    HANDLE m_hEvent = nullptr;
    DWORD m_dwCreationError = 0;
};
