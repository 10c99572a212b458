// The lock of a cache that many threads read and few rewrite: a reader marks itself in one of
// several counters of its own cache line, so that readers on different threads do not contend; a
// writer shuts new readers out and waits until the counters are empty. Not recursive.
//   FolderCacheLock::Reading reading(lock);   // copy out of the cache
//   FolderCacheLock::Writing writing(lock);   // replace entries
#pragma once

#include <windows.h>

#include <atomic>

namespace Korvex::Store {

class FolderCacheLock {
public:
    FolderCacheLock() = default;
    FolderCacheLock(const FolderCacheLock &) = delete;
    FolderCacheLock &operator=(const FolderCacheLock &) = delete;

    class Reading {
    public:
        explicit Reading(FolderCacheLock &lock) : m_slot(lock.EnterRead()) {}
        ~Reading() { m_slot.fetch_sub(1, std::memory_order_release); }
        Reading(const Reading &) = delete;
        Reading &operator=(const Reading &) = delete;

    private:
        std::atomic<LONG> &m_slot;
    };

    class Writing {
    public:
        explicit Writing(FolderCacheLock &lock) : m_lock(lock) { m_lock.EnterWrite(); }
        ~Writing() { m_lock.LeaveWrite(); }
        Writing(const Writing &) = delete;
        Writing &operator=(const Writing &) = delete;

    private:
        FolderCacheLock &m_lock;
    };

private:
    static constexpr unsigned kSlots = 16;
    struct alignas(64) Slot {
        std::atomic<LONG> readers{0};
    };

    std::atomic<LONG> &EnterRead()
    {
        // Thread ids are multiples of four.
        std::atomic<LONG> &slot = m_slots[(GetCurrentThreadId() >> 2) % kSlots].readers;
        for (;;) {
            slot.fetch_add(1, std::memory_order_seq_cst);
            if (!m_writing.load(std::memory_order_seq_cst)) {
                return slot;
            }
            slot.fetch_sub(1, std::memory_order_seq_cst);
            while (m_writing.load(std::memory_order_acquire)) {
                SwitchToThread();
            }
        }
    }

    void EnterWrite()
    {
        AcquireSRWLockExclusive(&m_writers);
        m_writing.store(true, std::memory_order_seq_cst);
        for (Slot &slot : m_slots) {
            while (slot.readers.load(std::memory_order_seq_cst) != 0) {
                SwitchToThread();
            }
        }
    }

    void LeaveWrite()
    {
        m_writing.store(false, std::memory_order_release);
        ReleaseSRWLockExclusive(&m_writers);
    }

    Slot m_slots[kSlots];
    alignas(64) std::atomic<bool> m_writing{false};
    SRWLOCK m_writers = SRWLOCK_INIT;
};

}  // namespace Korvex::Store
