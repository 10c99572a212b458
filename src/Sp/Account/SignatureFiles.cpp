// Outlook's side of a signature: its files in the signatures folder, written from a server
// signature through a converter message, deleted, and backed up while a pull replaces it.
#include "Account/CSignatureSync.h"

#include <mapiutil.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "Account/AccountSyncSupport.h"
#include "Errors/C_Exception.h"
#include "Logging/CLogSuppressThisThread.h"
#include "Mapi/TemporaryMessages.h"
#include "ScopedInterface.h"

namespace Korvex::Sync {

namespace {

using AccountSync::Comment;
using AccountSync::Error;
using AccountSync::Warning;
using Util::ScopedInterface;

constexpr const wchar_t *kSource = L"src\\Sp\\Account\\SignatureFiles.cpp";
constexpr const wchar_t *kCreateFailed = L"Failed to create Outlook signature";
// BackupOLSig builds its folder names from this and RecoverOLSigBackups searches for it, so
// folders made with another prefix would no longer be found.
constexpr const wchar_t *kBackupPrefix = L"~KorvexSigBackup_";
// The digits of the backup's time: 4 for the year and 2 each for month, day, hour, minute and
// second. It must match the format string in BackupOLSig.
constexpr size_t kStampLength = 14;
// Counted in UTF-16 units. The longest name made from it is the backup folder's: 17 for the
// prefix, 14 digits, "_" and 200 make 232, under the 255 that NTFS allows for one path component.
constexpr size_t kMaxSigName = 200;

#ifndef PR_HTML
#define PR_HTML PROP_TAG(PT_BINARY, 0x1013)
#endif

// The argument becomes a wide literal that the compiler joins to the class name:
// KVX_SIGFILES_NAME(CopySigFile) ends in "::CopySigFile". It takes the bare method name, not a
// string.
#define KVX_SIGFILES_NAME(name) L"Korvex::Sync::CSignatureSync::" L## #name

// CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, hence the test. A copy of this
// struct would close the same handle twice.
struct HandleCloser {
    HANDLE h;
    ~HandleCloser()
    {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
};

// Search handles need FindClose; CloseHandle does not accept them, so the two closers cannot be
// merged.
struct FindCloser {
    HANDLE h;
    ~FindCloser()
    {
        if (h != INVALID_HANDLE_VALUE) {
            FindClose(h);
        }
    }
};

// Windows reserves these names whatever their case or extension. "com1 .old" is cut to "com1 ",
// trimmed to "com1" and raised to "COM1", which matches; "COM10" has five characters and does not.
bool IsDeviceName(const std::wstring &name)
{
    // Without a dot, find gives npos and substr takes the whole name.
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') {
        stem.pop_back();
    }
    for (wchar_t &c : stem) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    static const wchar_t *const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
    for (const wchar_t *device : kDevices) {
        if (stem == device) {
            return true;
        }
    }
    return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
           stem[3] >= L'0' && stem[3] <= L'9';
}

// Replaces the file's whole content with the optional prefix followed by the bytes. A count of 0
// still leaves a file, holding just the prefix. A short write counts as failure, and what was
// written by then stays on disk for the caller to remove.
bool WriteWholeFile(const std::wstring &path, const BYTE *prefix, DWORD prefixCount, const BYTE *bytes, size_t count)
{
    HandleCloser file{CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    if (prefixCount && (!WriteFile(file.h, prefix, prefixCount, &written, nullptr) || written != prefixCount)) {
        return false;
    }
    return count == 0 || (WriteFile(file.h, bytes, static_cast<DWORD>(count), &written, nullptr) && written == count);
}

// The plain files of a folder (no sub-folders).
std::vector<std::wstring> FilesOf(const std::wstring &folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    // The pattern is appended directly, so the folder must end in a backslash. A folder that does
    // not exist gives the same empty list as an empty one.
    FindCloser find{FindFirstFileW((folder + L"*.*").c_str(), &found)};
    if (find.h == INVALID_HANDLE_VALUE) {
        return names;
    }
    // The names are gathered completely before the caller sees them, so callers may delete or move
    // the files while going through the list.
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            names.emplace_back(found.cFileName);
        }
    } while (FindNextFileW(find.h, &found));
    return names;
}

bool TempFolder(std::wstring &path)
{
    wchar_t buffer[MAX_PATH + 1];
    // The count leaves out the terminator when the path fits, and is the size needed when it does
    // not, hence the second test. The path ends in a backslash, which the callers rely on when
    // they append a folder name.
    const DWORD n = GetTempPathW(MAX_PATH, buffer);
    if (n == 0 || n > MAX_PATH) {
        Error(kSource, KVX_SIGFILES_NAME(BackupOLSig), __LINE__)(L"SIGSYNC: Failed to find temp files path: %d",
                                                                static_cast<int>(GetLastError()));
        return false;
    }
    path.assign(buffer, n);
    return true;
}

}  // namespace

// Decides whether a signature name may become part of a path. The methods that back up, recover or
// delete by name, and the one that creates the files, ask this first, because they join the name
// to a folder unchanged.
bool CSignatureSync::IsSafeSigFileName(const std::wstring &name)
{
    if (name.empty() || name.size() > kMaxSigName || name == L"." || name == L"..") {
        return false;
    }
    // Win32 drops dots and spaces at the end of a path component. The backup folder's name ends
    // with the signature's name, so for "Work." the folder on disk would be one character shorter
    // than RecoverOLSigBackups expects.
    if (name.back() == L'.' || name.back() == L' ') {
        return false;
    }
    for (wchar_t c : name) {
        // A separator would lead into another folder, a colon can name a drive or an NTFS stream,
        // and "*" and "?" would act as wildcards in a search. A null character is caught by the
        // first test, before wcschr could match it with the list's terminator.
        if (c < 0x20 || c == 0x7F || std::wcschr(L"\\/:*?\"<>|", c)) {
            return false;
        }
    }
    return !IsDeviceName(name);
}

// IsSafeSigFileName for callers that must report: a refused name is also recorded as a sync
// failure, with push passed on to tell the direction.
bool CSignatureSync::CheckSigFileName(const std::wstring &name, BOOL push)
{
    if (IsSafeSigFileName(name)) {
        return true;
    }
    Warning(kSource, KVX_SIGFILES_NAME(CheckSigFileName), __LINE__)(
        L"SIGSYNC: Signature name '%ls' cannot be a file name in the signatures folder - skipped", name.c_str());
    AddSigSyncFailure(name, L"The signature name cannot be used as an Outlook file name.", push, TRUE);
    return false;
}

// False means that the attributes could not be read, which covers a missing path as well as one
// that cannot be reached.
bool CSignatureSync::FileOrDirExists(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    Comment()(L"Attrs on '%ls': %08X", path.c_str(), static_cast<unsigned>(attributes));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error != 0 && error != ERROR_FILE_NOT_FOUND) {
            Comment()(L"Unexpected error:%d", static_cast<int>(error));
        }
        return false;
    }
    return true;
}

// True only when this call made the folder. One that already exists gives false without an error
// in the log, so a caller content with an existing folder must test for it, as RestoreOLSig does.
bool CSignatureSync::CreateSigDir(const std::wstring &path)
{
    if (CreateDirectoryW(path.c_str(), nullptr)) {
        return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) {
        Error(kSource, KVX_SIGFILES_NAME(CreateSigDir), __LINE__)(L"SIGSYNC: Failed to create dir '%ls'. Err: %d",
                                                                 path.c_str(), static_cast<int>(error));
    }
    return false;
}

// The folder must already be empty, or RemoveDirectoryW fails.
bool CSignatureSync::RemoveSigDir(const std::wstring &path)
{
    if (RemoveDirectoryW(path.c_str())) {
        return true;
    }
    Error(kSource, KVX_SIGFILES_NAME(RemoveSigDir), __LINE__)(L"SIGSYNC: Failed to remove dir '%ls'. Err: %d",
                                                             path.c_str(), static_cast<int>(GetLastError()));
    return false;
}

// The FALSE lets the copy overwrite a file already at the target.
bool CSignatureSync::CopySigFile(const std::wstring &from, const std::wstring &to)
{
    if (CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        return true;
    }
    Error(kSource, KVX_SIGFILES_NAME(CopySigFile), __LINE__)(
        L"SIGSYNC: Failed to copy sig file from '%ls' to '%ls'. Error: %d", from.c_str(), to.c_str(),
        static_cast<int>(GetLastError()));
    return false;
}

bool CSignatureSync::MoveSigFile(const std::wstring &from, const std::wstring &to)
{
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return true;
    }
    Error(kSource, KVX_SIGFILES_NAME(MoveSigFile), __LINE__)(
        L"SIGSYNC: Failed to move sig file from '%ls' to '%ls'. Error: %d", from.c_str(), to.c_str(),
        static_cast<int>(GetLastError()));
    return false;
}

// The folder must end in a backslash, as file names are appended directly. Sub-folders are left
// alone, and one of them makes the final removal fail, so callers remove a picture folder first. A
// folder that does not exist gives false.
bool CSignatureSync::RemoveDirAndContainedFiles(const wchar_t *folder)
{
    if (!folder) {
        return false;
    }
    const std::wstring dir = folder;
    bool result = true;
    for (const std::wstring &name : FilesOf(dir)) {
        const std::wstring path = dir + name;
        Comment()(L"SIGSYNC: Deleting file '%ls'", path.c_str());
        if (!DeleteFileW(path.c_str())) {
            Comment()(L"SIGSYNC: Failed. Err: %d", static_cast<int>(GetLastError()));
            // The first file that cannot be deleted ends the loop; the removal of the folder is
            // still tried.
            result = false;
            break;
        }
        Comment()(L"SIGSYNC: Succeeded");
    }
    Comment()(L"SIGSYNC: Deleting directory '%ls'", dir.c_str());
    if (!RemoveDirectoryW(dir.c_str())) {
        Comment()(L"SIGSYNC: Failed");
        return false;
    }
    Comment()(L"SIGSYNC: Succeeded");
    return result;
}

namespace {

// A file that does not exist is no failure, since a signature may lack some of its forms.
// failureText is used as a format string and must hold exactly one %d, for the error code.
void DeleteOneSigFile(const std::wstring &path, const wchar_t *failureText)
{
    if (!CSignatureSync::FileOrDirExists(path)) {
        return;
    }
    Comment()(L"SIGSYNC: Deleting file: %ls", path.c_str());
    if (DeleteFileW(path.c_str())) {
        Comment()(L"SIGSYNC: Succeeded");
    } else {
        Comment()(failureText, static_cast<int>(GetLastError()));
    }
}

}  // namespace

void CSignatureSync::DeleteOLSigFilePlain(const std::wstring &name)
{
    DeleteOneSigFile(m_strWinSigsPath + name + L".TXT", L"SIGSYNC: Failed to delete PLAIN sig file. Err: %d");
}

void CSignatureSync::DeleteOLSigFileRTF(const std::wstring &name)
{
    DeleteOneSigFile(m_strWinSigsPath + name + L".RTF", L"SIGSYNC: Failed to delete RTF sig file. Err: %d");
}

void CSignatureSync::DeleteOLSigFilesAndDirHTML(const std::wstring &name)
{
    const std::wstring folder = m_strWinSigsPath + name + L"_files\\";
    // A signature without pictures may have no such folder, so a failure here is just logged and
    // the HTML file is still deleted.
    if (!RemoveDirAndContainedFiles(folder.c_str())) {
        Comment()(L"SIGSYNC: Failed to delete _files dir");
    }
    DeleteOneSigFile(m_strWinSigsPath + name + L".HTM", L"SIGSYNC: Failed to delete HTML sig file. Err: %d");
}

void CSignatureSync::DeleteKXSSigFromOL(const std::wstring &name)
{
    Comment()(L"SIGSYNC: Deleting files and directories for signature: '%ls'", name.c_str());
    // The name is joined to the signatures folder for deletion, so it is checked here too and not
    // left to the callers.
    if (!IsSafeSigFileName(name)) {
        Warning(kSource, KVX_SIGFILES_NAME(DeleteKXSSigFromOL), __LINE__)(
            L"SIGSYNC: Signature name '%ls' is no file name - nothing deleted", name.c_str());
        return;
    }
    DeleteOLSigFilePlain(name);
    DeleteOLSigFileRTF(name);
    DeleteOLSigFilesAndDirHTML(name);
}

// The bytes must be UTF-16 little-endian text without a byte order mark, which is put in front
// here. "Hi" becomes 6 bytes: FF FE 48 00 69 00.
void CSignatureSync::CreateOLSigFilePlain(const std::wstring &path, const BYTE *bytes, size_t count)
{
    static const BYTE kBom[] = {0xFF, 0xFE};
    if (!WriteWholeFile(path, kBom, sizeof(kBom), bytes, count)) {
        ThrowSigSyncError(kCreateFailed, L"SIGSYNC: Failed to create OL PLAIN signature",
                          KVX_SIGFILES_NAME(CreateOLSigFilePlain), __LINE__, FALSE, TRUE);
    }
}

void CSignatureSync::CreateOLSigFileRTF(const std::wstring &path, const BYTE *bytes, size_t count)
{
    if (!WriteWholeFile(path, nullptr, 0, bytes, count)) {
        ThrowSigSyncError(kCreateFailed, L"SIGSYNC: Failed to create OL RTF signature",
                          KVX_SIGFILES_NAME(CreateOLSigFileRTF), __LINE__, FALSE, TRUE);
    }
}

void CSignatureSync::CreateOLSigFilesAndDirHTML(const SignatureRecord &record, const std::wstring &basePath,
                                                const std::wstring &filePath, const BYTE *bytes, size_t count)
{
    // basePath carries no extension and no trailing backslash: a path ending in "Work" gives
    // "Work_files", the folder name that the delete, backup and restore methods also build.
    const std::wstring folder = basePath + L"_files";
    // The folder is made before the conversion runs. Failing to make it is logged and the HTML is
    // written all the same.
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        Error(kSource, KVX_SIGFILES_NAME(CreateOLSigFilesAndDirHTML), __LINE__)(
            L"SIGSYNC: Failed to create HTML _files directory. Err: %d", static_cast<int>(GetLastError()));
    }
    // The conversion works on wide text, so the bytes are decoded first and encoded again
    // afterwards; what reaches the file can differ in encoding and length from what came in.
    std::wstring html = SigHtmlBytesToText(std::string(reinterpret_cast<const char *>(bytes), count));
    ConvertKWCHtmlToOLHtmlAndPullImgs(record, html);
    const std::string out = EncodeOLSigHtml(html);
    if (!WriteWholeFile(filePath, nullptr, 0, reinterpret_cast<const BYTE *>(out.data()), out.size())) {
        ThrowSigSyncError(kCreateFailed, L"SIGSYNC: Failed to create OL HTML signature",
                          KVX_SIGFILES_NAME(CreateOLSigFilesAndDirHTML), __LINE__, FALSE, TRUE);
    }
}

// Returns one body form of the message as raw bytes: UTF-16 for PR_BODY_W, undecoded HTML for
// PR_HTML and plain RTF for PR_RTF_COMPRESSED, which is unpacked while reading. Another tag gives
// an empty vector.
std::vector<BYTE> CSignatureSync::ReadBodyProp(IMessage *message, ULONG tag)
{
    const wchar_t *const self = KVX_SIGFILES_NAME(ReadBodyProp);
    ScopedInterface<IStream> stream;
    if (tag == PR_BODY_W || tag == PR_HTML) {
        const HRESULT hr = message->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN *>(&stream.m_pHeld));
        CheckSigSyncResult(hr, kCreateFailed, L"SIGSYNC: Failed to OpenProperty", self, __LINE__, TRUE, TRUE);
    } else if (tag == PR_RTF_COMPRESSED) {
        ScopedInterface<IStream> compressed;
        HRESULT hr = message->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN *>(&compressed.m_pHeld));
        CheckSigSyncResult(hr, kCreateFailed, L"SIGSYNC: Failed to read PR_RTF_COMPRESSED", self, __LINE__, TRUE, TRUE);
        // The flags of 0 ask for reading, so the wrapper unpacks the RTF as it is read.
        hr = WrapCompressedRTFStream(compressed.Get(), 0, &stream.m_pHeld);
        CheckSigSyncResult(hr, kCreateFailed, L"SIGSYNC: Failed to read uncompress", self, __LINE__, TRUE, TRUE);
    } else {
        return {};
    }
    std::vector<BYTE> buffer(10240);
    size_t length = 0;
    for (;;) {
        // Keeps at least 1024 bytes free behind length for the next read. After nine full reads
        // length is 9216, and 9216 + 1024 reaches 10240, so the buffer doubles to 20480.
        if (length + 1024 >= buffer.size()) {
            buffer.resize(buffer.size() * 2);
        }
        ULONG read = 0;
        const HRESULT hr = stream->Read(buffer.data() + length, 1024, &read);
        if (FAILED(hr) || read == 0) {
            break;
        }
        length += read;
    }
    // Cuts off the unused tail, because callers write size() bytes to the file.
    buffer.resize(length);
    return buffer;
}

HRESULT CSignatureSync::CreateConverterMsg(IMessage **out)
{
    return Mapi::CreateTmpMsg(out, m_strProfileName.c_str());
}

// Writes the form the server sent, puts it in a temporary message, saves that and reads the other
// forms back from it. True means that the files were written or that the record has no type. On a
// SigSyncException or an unknown one the partly written files are deleted and false is returned.
bool CSignatureSync::CreateOLSigFromKXSSig(const SignatureRecord &record)
{
    const wchar_t *const self = KVX_SIGFILES_NAME(CreateOLSigFromKXSSig);
    if (!CheckSigFileName(record.name, FALSE)) {
        return false;
    }
    ScopedInterface<IMessage> converter;
    {
        // Logging is quiet just inside this block, so the record's details below are logged again.
        CLogSuppressThisThread quiet;
        HRESULT hr = CreateConverterMsg(&converter.m_pHeld);
        // Success without a message is turned into a failure, since converter is dereferenced
        // further down.
        if (SUCCEEDED(hr) && !converter) {
            hr = E_FAIL;
        }
        CheckSigSyncResult(hr, kCreateFailed, L"SIGSYNC: Failed to create converter message", self, __LINE__, TRUE,
                           TRUE);
    }
    Comment()(L"Source KXS Signature:");
    Comment()(L"======================");
    Comment()(L"SIGSYNC:\t\tName: '%ls'", record.name.c_str());
    Comment()(L"SIGSYNC:\t\t\tId: '%ls'", record.id.c_str());
    Comment()(L"SIGSYNC:\t\t\tType: '%ls'", record.type.c_str());
    Comment()(L"SIGSYNC:\t\t\tPlain: '%ls'", record.plain.c_str());
    Comment()(L"SIGSYNC:\t\t\tHTML: '%ls'", record.html.c_str());
    const std::wstring base = m_strWinSigsPath + record.name;
    try {
        // The .TXT file stands for the whole signature, as it does in RecoverOLSigBackups. A
        // caller that wants to replace a signature must have removed its files before this call.
        if (FileOrDirExists(base + L".TXT")) {
            Warning(kSource, self, __LINE__)(L"SIGSYNC: Name collision. Failed to pull '%ls' from KXS because an OL sig "
                                             L"of this name already exists in OL's global pool",
                                             record.name.c_str());
            AddSigSyncFailure(record.name,
                              L"An Outlook signature of this name already exists in Outlook's global pool. Please "
                              L"rename the signature using the web client.",
                              FALSE, TRUE);
            // Returns directly and so bypasses the deletion at the end, which would erase the
            // signature that already has this name.
            return false;
        }
        if (CompareStringOrdinal(record.type.c_str(), -1, L"text/plain", -1, TRUE) == CSTR_EQUAL) {
            const auto *text = reinterpret_cast<const BYTE *>(record.plain.data());
            // The size is in bytes without the terminator: 5 characters give 10.
            CreateOLSigFilePlain(base + L".TXT", text, record.plain.size() * sizeof(wchar_t));
            SPropValue body{};
            body.ulPropTag = PR_BODY_W;
            // The property points into the record's own string; the cast is needed because
            // SPropValue has no const pointer, and SetProps just reads it.
            body.Value.lpszW = const_cast<wchar_t *>(record.plain.c_str());
            CheckSigSyncResult(converter->SetProps(1, &body, nullptr), kCreateFailed, L"SIGSYNC: Failed to write PR_BODY",
                               self, __LINE__, TRUE, TRUE);
            // KEEP_OPEN_READWRITE keeps the message usable after the save, which the two reads
            // below need.
            CheckSigSyncResult(converter->SaveChanges(KEEP_OPEN_READWRITE), kCreateFailed,
                               L"SIGSYNC: Failed to Save Changes", self, __LINE__, TRUE, TRUE);
            const std::vector<BYTE> rtf = ReadBodyProp(converter.Get(), PR_RTF_COMPRESSED);
            CreateOLSigFileRTF(base + L".RTF", rtf.data(), rtf.size());
            const std::vector<BYTE> html = ReadBodyProp(converter.Get(), PR_HTML);
            CreateOLSigFilesAndDirHTML(record, base, base + L".HTM", html.data(), html.size());
        } else if (CompareStringOrdinal(record.type.c_str(), -1, L"text/html", -1, TRUE) == CSTR_EQUAL) {
            // Written in the system code page when every character fits, else as UTF-8.
            const std::string html = EncodeOLSigHtml(record.html);
            // Points into html, which must stay alive and unchanged until SetProps has returned.
            // The file and the converter message get their content from these same encoded bytes.
            const auto *bytes = reinterpret_cast<const BYTE *>(html.data());
            CreateOLSigFilesAndDirHTML(record, base, base + L".HTM", bytes, html.size());
            SPropValue body{};
            body.ulPropTag = PR_HTML;
            body.Value.bin.cb = static_cast<ULONG>(html.size());
            body.Value.bin.lpb = const_cast<BYTE *>(bytes);
            CheckSigSyncResult(converter->SetProps(1, &body, nullptr), kCreateFailed, L"SIGSYNC: Failed to write PR_HTML",
                               self, __LINE__, TRUE, TRUE);
            CheckSigSyncResult(converter->SaveChanges(KEEP_OPEN_READWRITE), kCreateFailed,
                               L"SIGSYNC: Failed to Save Changes", self, __LINE__, TRUE, TRUE);
            // PR_BODY_W arrives as UTF-16 bytes, which is what CreateOLSigFilePlain expects, so no
            // conversion is needed.
            const std::vector<BYTE> text = ReadBodyProp(converter.Get(), PR_BODY_W);
            CreateOLSigFilePlain(base + L".TXT", text.data(), text.size());
            const std::vector<BYTE> rtf = ReadBodyProp(converter.Get(), PR_RTF_COMPRESSED);
            CreateOLSigFileRTF(base + L".RTF", rtf.data(), rtf.size());
        } else if (record.type.empty()) {
            Comment()(L"SIGSYNC: Empty signature - ignoring");
            return true;
        } else {
            Warning(kSource, self, __LINE__)(L"SIGSYNC: Unknown signature type - ignoring");
            // No file has been written on this path, so there is nothing to clean up.
            AddSigSyncFailure(record.name, L"Unknown signature type: " + record.type, FALSE, TRUE);
            return false;
        }
        return true;
    } catch (const Util::C_Exception &) {
        // This handler must stay ahead of catch (...), which would otherwise swallow the exception
        // instead of letting the caller see it.
        throw;
    } catch (const SigSyncException &e) {
        Comment()(L"SIGSYNC: Caught SigSyncException. %ls. Func:%ls Line: %d", e.Message().c_str(),
                  e.Function().c_str(), e.Line());
    } catch (...) {
        Error(kSource, self, __LINE__)(L"SIGSYNC: Caught unknown exception writing '%ls'", record.name.c_str());
    }
    // Reached only from the two handlers that do not rethrow. A .TXT left behind would make the
    // next pull of this name end as a name collision.
    DeleteKXSSigFromOL(record.name);
    return false;
}

// Copies the signature's files to a new folder under the temp path and leaves the originals in
// place. The caller must keep backupDir, which RestoreOLSig and UnBackupOLSig need; it is set even
// when a later step fails.
bool CSignatureSync::BackupOLSig(const std::wstring &name, std::wstring &backupDir)
{
    std::wstring temp;
    if (!IsSafeSigFileName(name) || !TempFolder(temp)) {
        return false;
    }
    SYSTEMTIME local{};
    GetLocalTime(&local);
    wchar_t stamp[32];
    // Year first and zero-padded, so sorting the folder names as text also sorts them by time.
    swprintf(stamp, 32, L"%04u%02u%02u%02u%02u%02u", local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
             local.wSecond);
    backupDir = temp + kBackupPrefix + stamp + L"_" + name + L"\\";
    // An existing folder counts as failure, so two backups never share one; a second backup of the
    // same name within the same second is refused.
    if (!CreateSigDir(backupDir)) {
        return false;
    }
    bool result = true;
    // A form the signature does not have is no failure: Outlook may keep only some of them.
    for (const wchar_t *extension : {L".TXT", L".RTF", L".HTM"}) {
        const std::wstring from = m_strWinSigsPath + name + extension;
        if (FileOrDirExists(from)) {
            // The copy stands left of the &&, so the remaining forms are still copied after one
            // has failed.
            result = CopySigFile(from, backupDir + name + extension) && result;
        }
    }
    // Made even when the signature has no pictures; the list of files is then empty and the backup
    // still succeeds.
    result = CreateSigDir(backupDir + name + L"_files") && result;
    if (result) {
        const std::wstring pictures = m_strWinSigsPath + name + L"_files\\";
        for (const std::wstring &file : FilesOf(pictures)) {
            if (!CopySigFile(pictures + file, backupDir + name + L"_files\\" + file)) {
                result = false;
                break;
            }
        }
    }
    if (!result) {
        // A partial backup must not stay, or RecoverOLSigBackups could later take it for a
        // complete one and restore from it.
        UnBackupOLSig(name, backupDir);
    }
    return result;
}

bool CSignatureSync::UnBackupOLSig(const std::wstring &name, const std::wstring &backupDir)
{
    // A backup that failed part-way may have no picture folder yet.
    const std::wstring pictures = backupDir + name + L"_files\\";
    if (FileOrDirExists(pictures) && !RemoveDirAndContainedFiles(pictures.c_str())) {
        return false;
    }
    // Comes after the picture folder because a directory can be removed only when it is empty.
    return RemoveDirAndContainedFiles(backupDir.c_str());
}

// Puts the signature back from a folder that BackupOLSig filled, and uses that folder up: its
// files are moved and the folder is removed.
bool CSignatureSync::RestoreOLSig(const std::wstring &name, const std::wstring &backupDir)
{
    // Clears the current files first, so that a form the backup does not hold cannot survive
    // beside the restored ones.
    DeleteKXSSigFromOL(name);
    for (const wchar_t *extension : {L".TXT", L".RTF", L".HTM"}) {
        const std::wstring from = backupDir + name + extension;
        if (FileOrDirExists(from)) {
            MoveSigFile(from, m_strWinSigsPath + name + extension);
        }
    }
    const std::wstring pictures = backupDir + name + L"_files\\";
    const std::wstring target = m_strWinSigsPath + name + L"_files\\";
    // The picture folder may have outlasted the deletion above, so one that already exists is
    // accepted too.
    if (CreateSigDir(target) || FileOrDirExists(target)) {
        for (const std::wstring &file : FilesOf(pictures)) {
            if (!MoveSigFile(pictures + file, target + file)) {
                break;
            }
        }
    }
    RemoveDirAndContainedFiles(pictures.c_str());
    if (!RemoveDirAndContainedFiles(backupDir.c_str())) {
        Error(kSource, KVX_SIGFILES_NAME(RestoreOLSig), __LINE__)(L"SIGSYNC: Failed to Restore OL sig: %d",
                                                                 static_cast<int>(GetLastError()));
        return false;
    }
    return true;
}

// Deals with backups that were neither restored nor removed. The newest one is restored if the
// signature's .TXT is missing, and the others are deleted. Since it clears away the backups of
// this name, it must not run while a pull still needs one.
void CSignatureSync::RecoverOLSigBackups(const std::wstring &name)
{
    std::wstring temp;
    if (!IsSafeSigFileName(name) || !TempFolder(temp)) {
        return;
    }
    // Backups of this name only: the prefix, fourteen digits, "_" and the name.
    std::vector<std::wstring> backups;
    WIN32_FIND_DATAW found{};
    FindCloser find{FindFirstFileW((temp + kBackupPrefix + L"*").c_str(), &found)};
    if (find.h != INVALID_HANDLE_VALUE) {
        const size_t prefix = std::wcslen(kBackupPrefix);
        do {
            const std::wstring entry = found.cFileName;
            // The length is tested first, which keeps the indexes below in range. For "Work" the
            // entry must have 17 + 14 + 1 + 4 = 36 characters with "_" at index 31; a backup of
            // "My_Work" has 39 and is passed over. The name is compared without regard to case, as
            // Windows does with file names.
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || entry.size() != prefix + kStampLength + 1 + name.size() ||
                entry[prefix + kStampLength] != L'_' ||
                CompareStringOrdinal(entry.c_str() + prefix + kStampLength + 1, -1, name.c_str(), -1, TRUE) != CSTR_EQUAL ||
                !std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix), entry.begin() + static_cast<std::ptrdiff_t>(prefix + kStampLength),
                             [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
                continue;
            }
            backups.push_back(entry);
        } while (FindNextFileW(find.h, &found));
    }
    // The newest backup is the state Outlook had last.
    std::sort(backups.begin(), backups.end());
    // Settled once before the loop, since a restore brings the .TXT back.
    const bool lost = !FileOrDirExists(m_strWinSigsPath + name + L".TXT");
    // Counts down without going below zero, and an empty list skips the loop. With three backups i
    // runs 2, 1, 0: if the signature is lost, 2 is restored and 1 and 0 are removed; otherwise all
    // three are removed.
    for (size_t i = backups.size(); i-- > 0;) {
        const std::wstring dir = temp + backups[i] + L"\\";
        if (lost && i == backups.size() - 1) {
            Warning(kSource, KVX_SIGFILES_NAME(RecoverOLSigBackups), __LINE__)(
                L"SIGSYNC: Restoring '%ls' from the backup an earlier run left", name.c_str());
            RestoreOLSig(name, dir);
        } else {
            Comment()(L"SIGSYNC: Removing the backup an earlier run left: '%ls'", dir.c_str());
            UnBackupOLSig(name, dir);
        }
    }
}

}  // namespace Korvex::Sync
