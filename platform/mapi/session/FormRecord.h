// The forms clients asked this process's sessions to prepare and show. No form viewer runs here:
// PrepareForm keeps the message under a token, ShowForm records the request (tests read it back
// through KvxGetShownForm).
#pragma once

#include "KvxMapiProfiles.h"
#include "common/ComPtr.h"

#include <map>
#include <mutex>
#include <vector>

namespace KvxMapi::Session {

using KvxPlatform::ComPtr;

class FormRecord {
public:
    static FormRecord &Instance();

    ULONG Prepare(IMessage *message);
    // False for a token that was not prepared (or was shown already).
    bool Show(ULONG token, const KVXSHOWNFORM &form);
    ULONG Count() const;
    bool Get(ULONG index, KVXSHOWNFORM &form) const;

private:
    mutable std::mutex m_lock;
    ULONG m_next = 1;
    std::map<ULONG, ComPtr<IMessage>> m_prepared;
    std::vector<KVXSHOWNFORM> m_shown;
};

}  // namespace KvxMapi::Session
