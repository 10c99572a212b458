// A password the client holds only while it configures the account: read from a file (its first
// line) or from the terminal without echo, never from the command line, wiped when it goes.
#pragma once

#include <string>

namespace KvxClient {

class Secret {
public:
    Secret() = default;
    ~Secret() { Wipe(); }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;

    // The first line of the file (without its line end); ClientError when it cannot be read or is
    // empty.
    static void FromFile(const std::wstring &path, Secret &out);
    // A line typed on the terminal after the prompt (on standard error), echo off where the
    // terminal is a console.
    static void FromTerminal(const std::wstring &prompt, Secret &out);
    // The first line of UTF-8 bytes, as FromFile takes it.
    static void FromBytes(std::string &bytes, Secret &out);

    const std::wstring &Text() const { return m_text; }
    bool Empty() const { return m_text.empty(); }
    void Wipe();

private:
    std::wstring m_text;
};

}  // namespace KvxClient
