// "Outlook.Application" inside the client's process: while the host runs, its Application's class
// is registered as a local server's class object (CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE), so that
// a local-server creation in the process answers the running Application, and the classes root
// names that class for the ProgID (its CLSID and CurVer, and the versioned ProgID's CLSID). The
// object revokes the class and puts every value it changed back as it was when it goes; a failed
// registration puts them back before it throws.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace KvxClient {

class ApplicationClass {
public:
    explicit ApplicationClass(int major);
    ~ApplicationClass();
    ApplicationClass(const ApplicationClass &) = delete;
    ApplicationClass &operator=(const ApplicationClass &) = delete;

private:
    // A default value below the classes root as it was before.
    struct Saved {
        std::wstring path;
        std::optional<std::vector<BYTE>> data;
        DWORD type = REG_NONE;
        std::vector<std::wstring> createdKeys;  // deepest first
    };

    void Set(const std::wstring &path, const std::wstring &text);
    void PutBack();

    std::vector<Saved> m_saved;
    DWORD m_cookie = 0;
};

}  // namespace KvxClient
