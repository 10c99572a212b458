// One calendar item of the server (an appointment or a task) as it passes between the server side
// and the Outlook side: its ids, its default invitation, the exceptions and cancelled exceptions
// of a recurring series, and its tags. Made only by createAppointment and released with
// destroy(), which releases every invitation it owns once. The default invitation is owned
// unless the item is an isolated recurrence or an orphan: it then belongs to the list it came
// from, and the item only forgets it.
//   Appointment *item = Appointment::createAppointment();
//   Inv *inv = Inv::createInv();
//   item->SetDefaultInv(inv);
//   item->destroy();  // destroys inv too
#pragma once

#include <windows.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "KvxExports.h"

namespace Korvex::Mail {

class Inv;

class KVXRPC_API Appointment {
public:
    static Appointment *createAppointment();  // null when memory runs out
    void destroy();                           // nothing on null

    // The text is kept, and its number (_wtoi) becomes the id.
    void SetId(const wchar_t *text);
    void SetId(long id) { m_lId = id; }  // the id text stays
    const wchar_t *GetIdString() const { return m_pszId; }
    long GetId() const { return m_lId; }
    void SetUid(const wchar_t *text);  // the iCalendar UID
    const wchar_t *GetUid() const { return m_pszUid; }
    void SetParentFolder(const wchar_t *text) { m_lParentFolderId = text ? _wtoi(text) : 0; }
    void SetParentFolder(long id) { m_lParentFolderId = id; }
    long GetParentFolderId() const { return m_lParentFolderId; }
    // A lone occurrence of a series whose master is not here.
    void SetIsOrphan(BOOL value) { m_bOrphan = value; }
    BOOL GetIsOrphan() const { return m_bOrphan; }

    // Null changes nothing. The previous default invitation is destroyed when the item owns it
    // and no exception list holds it.
    void SetDefaultInv(Inv *inv);
    Inv &GetDefaultInv() const { return *m_pDefaultInv; }  // only after HasDefaultInv
    BOOL HasDefaultInv() const { return m_pDefaultInv != nullptr; }

    // Unix seconds; 0 stores the current UTC time.
    void SetModified(int seconds) { SetModified(static_cast<long long>(seconds)); }
    void SetModified(long long seconds);
    const FILETIME &GetModified() const { return m_ftModified; }
    // Unix seconds; 0 stores the zero FILETIME.
    void SetNextAlarm(int seconds) { SetNextAlarm(static_cast<long long>(seconds)); }
    void SetNextAlarm(long long seconds);
    void SetNextAlarm(const FILETIME &time) { m_ftNextAlarm = time; }
    const FILETIME &GetNextAlarm() const { return m_ftNextAlarm; }

    void SetIsolatedRecurrence(BOOL value) { m_bIsolatedRecurrence = value; }
    BOOL GetIsolatedRecurrence() const { return m_bIsolatedRecurrence; }

    // The item owns every invitation added; null is ignored.
    void addException(Inv *inv);
    int NumExceptions() const { return static_cast<int>(m_exceptions.size()); }
    Inv &ExceptionAt(int index) const { return *m_exceptions[index]; }
    void addCancelException(Inv *inv);
    int NumCancelExceptions() const { return static_cast<int>(m_cancelExceptions.size()); }
    Inv &CancelExceptionAt(int index) const { return *m_cancelExceptions[index]; }

    void addTagId(long id) { m_tagIds.push_back(id); }
    std::vector<long> &TagIds() { return m_tagIds; }
    void addTagName(const std::wstring &name) { m_tagNames.push_back(name); }
    std::vector<std::wstring> &TagNames() { return m_tagNames; }

    // Non-zero: the component's dates are written as they stand, not converted from local time
    // into the component's zone first.
    void SetTargetZoneTime(int value) { m_nTargetZoneTime = value; }
    int GetTargetZoneTime() const { return m_nTargetZoneTime; }

    // The task flag of the default invitation's first component; 0 without one.
    BOOL IsTask() const;

    Appointment(const Appointment &) = delete;
    Appointment &operator=(const Appointment &) = delete;

private:
    Appointment();
    ~Appointment();
    // Out of the compiler's sight, so that destroy() on null stays a no-op.
    [[gnu::noipa]] static void Free(Appointment *appointment);
    bool OwnsDefaultInv() const { return !m_bIsolatedRecurrence && !m_bOrphan; }
    bool IsListed(const Inv *inv) const;

    wchar_t *m_pszId = nullptr;
    long m_lId = 0;
    wchar_t *m_pszUid = nullptr;
    long m_lParentFolderId = 0;
    BOOL m_bOrphan = FALSE;
    Inv *m_pDefaultInv = nullptr;
    FILETIME m_ftModified{};
    FILETIME m_ftNextAlarm{};
    BOOL m_bIsolatedRecurrence = FALSE;
    std::vector<Inv *> m_exceptions;
    std::vector<Inv *> m_cancelExceptions;
    std::vector<long> m_tagIds;
    std::vector<std::wstring> m_tagNames;
    int m_nTargetZoneTime = 0;
};

}  // namespace Korvex::Mail
