// What a calendar conversion reports when the client's MAPI layer throws a COM error: the log
// lines, the error text and, when the setting allows it, a report file in the temporary folder.
#include "Convert/KorvexToOL.h"

#include <mapiutil.h>

#include <cwchar>
#include <string>

#include "Base/StringUtil.h"
#include "KorvexTrace.h"
#include "Logging/KVXLogging.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Mail {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::LogBits::AreaMAPI;
using Util::LogBits::General;

const wchar_t kSource[] = L"CalendarConverter";

// The facility's upper bits cleared, as the client's object model reports its errors.
constexpr unsigned long kComErrorMask = 0x800FFFFF;

// Fills the first "%s" with key and an optional second one with value. The format must contain at
// least one "%s", since the first replace does not check the search result. No fixed buffer is
// involved, so long subjects are not cut, and a null value becomes empty text.
std::wstring Line(const wchar_t *format, const std::wstring &key, const wchar_t *value)
{
    std::wstring line = format;
    const size_t first = line.find(L"%s");
    line.replace(first, 2, key);
    // Starting behind the inserted key keeps the search from matching anything within it.
    const size_t second = line.find(L"%s", first + key.size());
    if (second != std::wstring::npos) {
        line.replace(second, 2, value ? value : L"");
    }
    return line;
}

// The report file's full name: the temporary folder without its trailing separator, the local
// time and the process id.
std::wstring ReportFileName()
{
    // With no buffer the call returns the size including the terminator; the second call returns
    // the length without it, which is why folder is resized afterwards.
    DWORD size = GetTempPathW(0, nullptr);
    std::wstring folder(size + 1, L'\0');
    size = GetTempPathW(size + 1, folder.data());
    folder.resize(size);
    // The tail begins with its own backslash, so a separator left here would be doubled.
    if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) {
        folder.pop_back();
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t tail[96];
    // Milliseconds and process id keep reports of different moments and processes apart: process
    // 4321 at 14:15:02.007 gives a name ending in "T141502.007-4321.log".
    _snwprintf(tail, 95, L"\\COM_EXCEPTION-%04d%02d%02dT%02d%02d%02d.%03d-%d.log", now.wYear, now.wMonth, now.wDay,
               now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, static_cast<int>(GetCurrentProcessId()));
    tail[95] = L'\0';
    return folder + tail;
}

}  // namespace

// Only reports: the error goes to the log, the object dump, the optional file and m_wsError, and
// nothing is thrown or returned. The caller decides how the conversion goes on.
void KorvexToOL::HandleComError(long hr, IMessage *message, IMsgStore *store, bool taskForm)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOL::HandleComError";
    KVX_RPC_ERROR(function)(L"Exception thrown!! %x", hr);
    // Clears bits 20 to 30 and keeps the failure bit: 0xB1A40102 becomes 0x80040102. The mask is
    // applied unsigned so that the sign bit takes no part in signed arithmetic.
    const long masked = static_cast<long>(static_cast<unsigned long>(hr) & kComErrorMask);
    KVX_RPC_ERROR(function)(L"Exception thrown!! OOM converted error code: %x", masked);
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Dumping object:");
    Dump(message, store, "Korvex::Mail::KorvexToOL::HandleComError");
    if (Mapi::CanDumpComErrorToFile()) {
        DumpComExceptionToFile(message, store, masked);
    }
    // The error text carries the masked code as a signed decimal, unlike the hexadecimal log
    // lines: 0x80040102 appears as -2147221246.
    m_wsError += L"COM Exception HRESULT: " + std::to_wstring(masked) + (taskForm ? L". " : L".");
}

// Writes as much as can be found out and stops early when the message, its properties or its entry
// id are unavailable; the HRESULT line is written before any of these checks. Each return after
// the file is opened has to close the handle itself.
void KorvexToOL::DumpComExceptionToFile(IMessage *message, IMsgStore *store, long hr)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOL::DumpComExceptionToFile";
    const std::wstring name = ReportFileName();
    KVX_RPC_COMMENT(AreaMAPI, General)(L"logging com exception to file: %s", name.c_str());
    // A new file each time: an older report of that name leaves no tail.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        KVX_RPC_ERROR(function)(L"could not open the file for writing");
        return;
    }
    static const BYTE kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
    // The mark must be the first bytes of the file, so that readers take the UTF-8 text after it
    // for what it is.
    if (!WriteToFile(file, kByteOrderMark, sizeof(kByteOrderMark))) {
        KVX_RPC_ERROR(function)(L"could note write utf-8 header to file");
        CloseHandle(file);
        return;
    }
    wchar_t line[96];
    _snwprintf(line, 95, L"COM error has HRESULT, hr: 0x%x\n", static_cast<unsigned>(hr));
    line[95] = L'\0';
    WriteStringToFile(file, line);
    if (!message) {
        WriteStringToFile(file, L"Message interface pointer was NULL\n");
        CloseHandle(file);
        return;
    }
    // The order matters: the raw[0] to raw[4] accesses below follow the positions in this list.
    SizedSPropTagArray(6, tags) = {
        6, {PR_MESSAGE_CLASS_W, PR_ENTRYID, PR_DISPLAY_NAME_W, PR_SUBJECT_W, PR_PARENT_ENTRYID, PR_OBJECT_TYPE}};
    ULONG count = 0;
    SPropValue *raw = nullptr;
    const HRESULT read = message->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, &raw);
    ScopedBuffer<SPropValue> props(raw);
    // GetProps returns one entry for each requested tag, with an error type in the tag if a
    // property is missing. That is still a success, so the tags are compared one by one before
    // their values are used.
    if (FAILED(read) || !raw || count != 6) {
        _snwprintf(line, 95, L"Can't dump message info because GetProps() failed, hr: 0x%x\n",
                   static_cast<unsigned>(FAILED(read) ? read : E_FAIL));
        WriteStringToFile(file, line);
        CloseHandle(file);
        return;
    }
    // The entry id is the key that starts the lines below, so without it the report ends here.
    if (raw[1].ulPropTag != PR_ENTRYID) {
        WriteStringToFile(file, L"Could not retrieve the message entry id\n");
        CloseHandle(file);
        return;
    }
    wchar_t *hex = nullptr;
    Util::HexEncode(raw[1].Value.bin.lpb, raw[1].Value.bin.cb, hex);
    const std::wstring key = hex ? hex : L"";
    // The text has been copied into key, so the encoder's buffer can go at once.
    Util::SafeDelete(hex);
    WriteStringToFile(file, Line(L"(%s) ++++++++++++++++++++++++++++++++\n", key, nullptr));
    wchar_t pointer[32];
    _snwprintf(pointer, 31, L"%p", static_cast<void *>(message));
    pointer[31] = L'\0';
    WriteStringToFile(file, Line(L"(%s) interface address: %s\n", key, pointer));
    if (raw[0].ulPropTag == PR_MESSAGE_CLASS_W) {
        WriteStringToFile(file, Line(L"(%s) message class: %s\n", key, raw[0].Value.lpszW));
    }
    if (raw[2].ulPropTag == PR_DISPLAY_NAME_W) {
        WriteStringToFile(file, Line(L"(%s) PR_DISPLAY_NAME: %s\n", key, raw[2].Value.lpszW));
    }
    if (raw[3].ulPropTag == PR_SUBJECT_W) {
        WriteStringToFile(file, Line(L"(%s) PR_SUBJECT: %s\n", key, raw[3].Value.lpszW));
    }
    if (store) {
        if (raw[4].ulPropTag == PR_PARENT_ENTRYID) {
            ULONG type = 0;
            ScopedInterface<IMAPIProp> folder;
            // A parent folder that cannot be opened only costs its own line; the store name below
            // is still tried.
            if (SUCCEEDED(store->OpenEntry(raw[4].Value.bin.cb, reinterpret_cast<ENTRYID *>(raw[4].Value.bin.lpb),
                                           nullptr, MAPI_BEST_ACCESS, &type,
                                           reinterpret_cast<IUnknown **>(folder.Out()))) &&
                folder) {
                SPropValue *folderName = nullptr;
                if (SUCCEEDED(HrGetOneProp(folder.Get(), PR_DISPLAY_NAME_W, &folderName)) && folderName) {
                    WriteStringToFile(file, Line(L"(%s) parent folder name: %s\n", key, folderName->Value.lpszW));
                }
                Mapi::Memory::FreeBuffer(folderName);
            }
        }
        SPropValue *storeName = nullptr;
        if (SUCCEEDED(HrGetOneProp(store, PR_DISPLAY_NAME_W, &storeName)) && storeName) {
            WriteStringToFile(file, Line(L"(%s) store name: %s\n", key, storeName->Value.lpszW));
        }
        Mapi::Memory::FreeBuffer(storeName);
    }
    WriteStringToFile(file, Line(L"(%s) ++++++++++++++++++++++++++++++++\n", key, nullptr));
    CloseHandle(file);
}

// Returns 1 once all bytes are written, and also for a count of 0.
int KorvexToOL::WriteToFile(HANDLE file, const BYTE *bytes, DWORD count)
{
    while (count > 0) {
        DWORD written = 0;
        // WriteFile may write fewer bytes than asked, so the loop goes on with the rest. A
        // successful call that wrote nothing counts as failure, or the loop would never end.
        if (!WriteFile(file, bytes, count, &written, nullptr) || written == 0) {
            KVX_RPC_ERROR(L"Korvex::Mail::KorvexToOL::WriteToFile")(L"WriteFile() failed");
            return 0;
        }
        bytes += written;
        count -= written;
    }
    return 1;
}

int KorvexToOL::WriteStringToFile(HANDLE file, const std::wstring &text)
{
    // WideCharToMultiByte rejects a length of 0, so empty text is answered here as a success.
    if (text.empty()) {
        return 1;
    }
    // The first call only measures. As the length is passed explicitly, no terminator is counted
    // or written, and none ends up in the file.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string utf8;
    // A failed allocation becomes a return value here, so that reporting one error does not throw
    // another.
    try {
        utf8.resize(static_cast<size_t>(size > 0 ? size : 0));
    } catch (...) {
        KVX_RPC_ERROR(L"Korvex::Mail::KorvexToOL::WriteStringToFile")(L"could not allocate memory for conversion buffer");
        return 0;
    }
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return WriteToFile(file, reinterpret_cast<const BYTE *>(utf8.data()), static_cast<DWORD>(utf8.size()));
}

}  // namespace Korvex::Mail
