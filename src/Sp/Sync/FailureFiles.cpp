// The files of a failure report (BES edition): their folder under the log folder, their common
// prefix, text files and the failed item as a compound-file message.
#include <windows.h>
#include <mapiutil.h>
#include <imessage.h>
#include <shlobj.h>

#include <atomic>
#include <cwchar>

#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Settings/RegUtil.h"
#include "Sync/ChangeLog.h"
#include "Sync/ChangeRecord.h"
#include "Sync/FailureReports.h"
#include "Sync/Held.h"
#include "Sync/RecordText.h"

namespace Korvex::Sync {

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Sync\\FailureFiles.cpp";
std::atomic<long> g_prefixCounter{0};

wchar_t *CopyToMapiBuffer(const std::wstring &text)
{
    void *buffer = nullptr;
    if (FAILED(Mapi::Memory::AllocateBuffer(static_cast<ULONG>((text.size() + 1) * sizeof(wchar_t)), &buffer)) ||
        !buffer) {
        return nullptr;
    }
    wmemcpy(static_cast<wchar_t *>(buffer), text.c_str(), text.size() + 1);
    return static_cast<wchar_t *>(buffer);
}

}  // namespace

bool GetErrorFileFolder(wchar_t **folder)
{
    if (!folder) {
        return false;
    }
    *folder = nullptr;
    Util::RegUtil reg(L"Logging", KEY_READ, 1);
    if (reg.Status() != ERROR_SUCCESS || reg.OpenKey(nullptr) != ERROR_SUCCESS) {
        return false;
    }
    reg.SetName(L"FileName");
    reg.SetType(REG_SZ);
    wchar_t buffer[Util::RegLimits::cbTextBuffer / sizeof(wchar_t) + 1] = {};
    DWORD size = Util::RegLimits::cbTextBuffer;
    if (reg.QueryValue(reinterpret_cast<BYTE *>(buffer), &size) != ERROR_SUCCESS) {
        return false;
    }
    buffer[MAX_PATH - 1] = L'\0';
    std::wstring path = buffer;
    size_t slash = path.rfind(L'\\');
    if (path.empty() || path == L" " || slash == std::wstring::npos) {
        return false;
    }
    *folder = CopyToMapiBuffer(path.substr(0, slash));
    return *folder != nullptr;
}

bool GetFailuresPrefix(wchar_t **prefix, const wchar_t *subfolder)
{
    const wchar_t *function = L"Korvex::Sync::GetFailuresPrefix";
    if (!prefix || !subfolder) {
        return false;
    }
    *prefix = nullptr;
    wchar_t *base = nullptr;
    if (!GetErrorFileFolder(&base)) {
        ChangeLog::Error(kSource, function, __LINE__)(L"could not get base error file path");
        return false;
    }
    std::wstring folder = std::wstring(base) + L"\\" + subfolder;
    Mapi::Memory::FreeBuffer(base);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t module[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    const wchar_t *exe = std::wcsrchr(module, L'\\');
    exe = exe ? exe + 1 : module;
    int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
        ChangeLog::Error(kSource, function, __LINE__)(L"could not create the %s subfolder", subfolder);
        return false;
    }
    long counter = ++g_prefixCounter;
    wchar_t name[400] = {};
    _snwprintf(name, 399, L"%04u%02u%02uT%02u%02u%02u.%03u-%lu-%ld-%s", now.wYear, now.wMonth, now.wDay, now.wHour,
               now.wMinute, now.wSecond, now.wMilliseconds, GetCurrentProcessId(), counter, exe);
    *prefix = CopyToMapiBuffer(folder + L"\\" + name);
    return *prefix != nullptr;
}

HRESULT WriteTextToFile(const wchar_t *text, const wchar_t *path)
{
    if (!text || !path) {
        ChangeLog::Error(kSource, L"Korvex::Sync::WriteTextToFile", __LINE__)(L"invalid parameters");
        return E_FAIL;
    }
    return WriteBytesToFile(RecordText::Narrow(text, CP_ACP), path);
}

HRESULT WriteBytesToFile(const std::string &bytes, const wchar_t *path)
{
    const wchar_t *function = L"Korvex::Sync::WriteBytesToFile";
    if (!path) {
        ChangeLog::Error(kSource, function, __LINE__)(L"invalid parameters");
        return E_FAIL;
    }
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ChangeLog::Error(kSource, function, __LINE__)(L"CreateFile() file failed with error %d for %s",
                                                      static_cast<int>(GetLastError()), path);
        return E_FAIL;
    }
    HRESULT hr = S_OK;
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
            !written) {
            ChangeLog::Error(kSource, function, __LINE__)(L"WriteFile() failed");
            hr = E_FAIL;
            break;
        }
        done += written;
        if (done < bytes.size()) {
            ChangeLog::Warning(kSource, function, __LINE__)(L"need to write more, %d bytes to %s",
                                                            static_cast<int>(bytes.size() - done), path);
        }
    }
    CloseHandle(file);
    return hr;
}

HRESULT WriteSourceMessageToFile(IMsgStore *store, ChangeRecord *record, const wchar_t *path)
{
    const wchar_t *function = L"Korvex::Sync::WriteSourceMessageToFile";
    if (!store || !record || !path) {
        return E_INVALIDARG;
    }
    SBinary eid = record->ObjectEid();
    ULONG type = 0;
    Held<IMAPIProp> object;
    HRESULT hr = store->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, 0, &type,
                                  object.PutUnknown());
    if (FAILED(hr) || !object.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"OpenEntry() failed, hr:%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (type != MAPI_MESSAGE) {
        ChangeLog::Error(kSource, function, __LINE__)(L"not a message object, aborting...");
        return E_FAIL;
    }
    Held<IStorage> storage;
    hr = StgCreateDocfile(path, STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE, 0, storage.Put());
    if (FAILED(hr)) {
        ChangeLog::Error(kSource, function, __LINE__)(L"StgCreateDocfile failed, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    Held<IMalloc> malloc;
    hr = CoGetMalloc(1, malloc.Put());
    if (FAILED(hr)) {
        ChangeLog::Error(kSource, function, __LINE__)(L"CoGetMalloc failed, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    Held<IMessage> copy;
    hr = OpenIMsgOnIStg(nullptr, Mapi::Memory::GetAllocateBuffer(), Mapi::Memory::GetAllocateMore(),
                        Mapi::Memory::GetFreeBuffer(), malloc.p, nullptr, storage.p, nullptr, 0, MAPI_UNICODE,
                        copy.Put());
    if (FAILED(hr) || !copy.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"OpenIMsgOnIStg failed, hr: %x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = object.p->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, copy.p, 0, nullptr);
    if (FAILED(hr)) {
        ChangeLog::Error(kSource, function, __LINE__)(L"CopyTo failed, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    hr = Mapi::WrapSaveChanges(copy.p, KEEP_OPEN_READWRITE, FALSE);
    if (FAILED(hr)) {
        ChangeLog::Error(kSource, function, __LINE__)(L"SaveChanges failed, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    storage.p->Commit(STGC_DEFAULT);
    return hr;
}

}  // namespace Korvex::Sync
