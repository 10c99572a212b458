// What the store benchmarks share: a logon through the provider module as MAPI makes one, a
// folder by its entry-id property, and a scratch folder that goes when the run ends.
#pragma once

#include "common/ComPtr.h"

#include <windows.h>
#include <mapispi.h>

#include <filesystem>
#include <string>

namespace KvxPstBench {

using KvxPlatform::ComPtr;

struct Logon {
    ComPtr<IMSProvider> provider;
    ComPtr<IMSLogon> logon;
    ComPtr<IMsgStore> store;
};

// The store file at path (made when missing); no store on failure.
Logon Open(const std::filesystem::path &path);
// The folder a store property (PR_IPM_SUBTREE_ENTRYID, ...) names, for writing.
ComPtr<IMAPIFolder> OpenFolder(IMsgStore *store, ULONG tag);

class Scratch {
public:
    explicit Scratch(const std::wstring &name);
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    const std::filesystem::path &Dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
};

}  // namespace KvxPstBench
