// A deep copy of an array of MAPI notifications that outlives the caller's memory: entry IDs,
// strings, property tag arrays, property values and rows are copied with it.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace KvxMapi::Streams {

class NotificationCopy {
public:
    // Throws std::bad_alloc.
    NotificationCopy(ULONG count, const NOTIFICATION *notifications);
    NotificationCopy(const NotificationCopy &) = delete;
    NotificationCopy &operator=(const NotificationCopy &) = delete;

    ULONG Count() const { return static_cast<ULONG>(m_items.size()); }
    LPNOTIFICATION Notifications() { return m_items.empty() ? nullptr : m_items.data(); }

private:
    void CopyError(NOTIFICATION &n);
    void CopyNewMail(NOTIFICATION &n);
    void CopyObject(NOTIFICATION &n);
    void CopyTable(NOTIFICATION &n);
    void CopyStatus(NOTIFICATION &n);
    void CopyExtended(NOTIFICATION &n);

    void *Bytes(const void *source, std::size_t size);
    template <typename T>
    T *Array(const T *source, std::size_t count)
    {
        return static_cast<T *>(Bytes(source, sizeof(T) * count));
    }
    LPENTRYID EntryId(ULONG size, LPENTRYID source) { return static_cast<LPENTRYID>(Bytes(source, size)); }
    LPSTR StringA(LPCSTR source);
    LPWSTR StringW(LPCWSTR source);
    // A string of a notification whose flags say whether it is wide.
    LPTSTR String(LPTSTR source, ULONG flags);
    void Value(SPropValue &value);
    LPSPropValue Values(ULONG count, const SPropValue *source);

    std::vector<NOTIFICATION> m_items;
    std::vector<std::unique_ptr<std::byte[]>> m_blocks;
};

}  // namespace KvxMapi::Streams
