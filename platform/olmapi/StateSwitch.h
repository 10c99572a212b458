// The test switch of one profile (KvxOfflineTestSwitch.h): the state it records for every process
// of the user and a count of its flips, read, written and watched by the profile's offline state.
#pragma once

#include "common/HResultError.h"

#include <windows.h>

#include <string>

namespace KvxOlmapi {

using KvxPlatform::HResultError;

class StateSwitch {
public:
    // Opens the profile's key, creating it. Throws HResultError.
    explicit StateSwitch(const std::wstring &profile);
    ~StateSwitch();
    StateSwitch(const StateSwitch &) = delete;
    StateSwitch &operator=(const StateSwitch &) = delete;

    // A name that can stand as one key below the switch key: not empty, no "\", at most 255
    // characters.
    static bool IsValidProfileName(const wchar_t *profile);
    static bool IsValidState(ULONG state);

    // What the switch records: its state (MAPIOFFLINE_STATE_ONLINE when nothing, or nothing
    // valid, is recorded) and how often the export flipped it.
    struct Record {
        ULONG state;
        DWORD flips;
        bool operator==(const Record &other) const { return state == other.state && flips == other.flips; }
    };
    Record Read() const;
    // Records the state as a flip, which every watcher hears even when the state stays the same.
    // Throws HResultError.
    void Flip(ULONG state);
    // Flips a profile's switch without keeping its key open. Throws HResultError.
    static void FlipFor(const std::wstring &profile, ULONG state);

    // Asks for the event to be signalled at the next change of the key's values. The request
    // belongs to the calling thread: call it again, from the same thread, after each signal. A
    // key deleted meanwhile is created again. Returns false when the key cannot be watched.
    bool Watch(HANDLE event);

private:
    void Set(const wchar_t *name, DWORD value);
    static std::wstring KeyPath(const std::wstring &profile);
    static HKEY Open(const std::wstring &path);

    std::wstring m_path;
    HKEY m_key;
};

}  // namespace KvxOlmapi
