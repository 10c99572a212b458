#include "Secret.h"

#include <windows.h>

#include "ClientError.h"
#include "Output.h"

namespace KvxClient {

namespace {

void WipeBytes(std::string &bytes)
{
    SecureZeroMemory(bytes.data(), bytes.size());
    bytes.clear();
}

}  // namespace

void Secret::Wipe()
{
    SecureZeroMemory(m_text.data(), m_text.size() * sizeof(wchar_t));
    m_text.clear();
}

void Secret::FromBytes(std::string &bytes, Secret &out)
{
    out.Wipe();
    size_t end = bytes.find_first_of("\r\n");
    if (end == std::string::npos) {
        end = bytes.size();
    }
    size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (end > start) {
        const int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, static_cast<int>(end - start), nullptr, 0);
        out.m_text.assign(static_cast<size_t>(size), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, static_cast<int>(end - start), out.m_text.data(), size);
    }
    WipeBytes(bytes);
}

void Secret::FromFile(const std::wstring &path, Secret &out)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            throw ClientError(L"the password file " + path + L" does not exist");
        }
        throw ClientError(L"cannot read the password file " + path + L": " + ResultText(HRESULT_FROM_WIN32(error)));
    }
    std::string bytes(4096, '\0');
    DWORD read = 0;
    const BOOL ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    bytes.resize(ok ? read : 0);
    FromBytes(bytes, out);
    if (out.Empty()) {
        throw ClientError(L"the password file " + path + L" holds no password on its first line");
    }
}

void Secret::FromTerminal(const std::wstring &prompt, Secret &out)
{
    out.Wipe();
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool console = GetConsoleMode(input, &mode) != FALSE;
    Prompt(prompt);
    if (console) {
        SetConsoleMode(input, mode & ~ENABLE_ECHO_INPUT);
        wchar_t buffer[512];
        DWORD read = 0;
        if (ReadConsoleW(input, buffer, 511, &read, nullptr)) {
            out.m_text.assign(buffer, read);
            while (!out.m_text.empty() && (out.m_text.back() == L'\n' || out.m_text.back() == L'\r')) {
                out.m_text.pop_back();
            }
        }
        SecureZeroMemory(buffer, sizeof buffer);
        SetConsoleMode(input, mode);
    } else {
        std::string bytes;
        char c = 0;
        DWORD read = 0;
        while (bytes.size() < 4096 && ReadFile(input, &c, 1, &read, nullptr) && read == 1 && c != '\n') {
            bytes += c;
        }
        FromBytes(bytes, out);
    }
    PrintError(L"");
    if (out.Empty()) {
        throw ClientError(console ? std::wstring(L"no password given")
                                  : L"no password given: standard input is not a terminal and held no password; "
                                    L"give --password-file F");
    }
}

}  // namespace KvxClient
