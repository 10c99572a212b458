// The signature synchroniser of a primary store, as a stand-in: counted, it records its calls
// (StubCallLog) and syncs nothing.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>

#include <list>
#include <string>
#include <vector>

#include "Com/ComRefCounted.h"
#include "IRefCountedObject.h"

namespace Korvex::Rpc {
class KorvexConnection;
class UserSession;
}  // namespace Korvex::Rpc

namespace Korvex::Sync {

// One signature as the server keeps it; only the text of its type is filled.
struct SignatureRecord {
    std::wstring name;
    std::wstring id;
    std::wstring type;
    std::wstring plain;
    std::wstring html;
};

// One line of the failure notice; an empty name is a general failure.
struct SigSyncFailure {
    std::wstring name;
    std::wstring reason;
    BOOL push = FALSE;
    BOOL content = TRUE;
};

// Ends the current step of one signature.
class SigSyncException {
public:
    SigSyncException(std::wstring message, std::wstring function, int line)
        : m_message(std::move(message)), m_function(std::move(function)), m_line(line)
    {
    }
    virtual ~SigSyncException() = default;
    const std::wstring &Message() const { return m_message; }
    const std::wstring &Function() const { return m_function; }
    int Line() const { return m_line; }

private:
    std::wstring m_message;
    std::wstring m_function;
    int m_line;
};

// Ends the whole run.
class SigSyncExceptionFatal : public SigSyncException {
public:
    using SigSyncException::SigSyncException;
};

class CSignatureSync : public Util::ComRefCounted<Util::IRefCountedObject> {
public:
    CSignatureSync(Rpc::UserSession *session, IMAPISupport *support);

    // S_OK without work.
    HRESULT SyncSignatures(BOOL push, BOOL pull, BOOL force, Rpc::KorvexConnection *connection, IMsgStore *innerStore,
                           const std::wstring &profileName);

    void AddSigSyncFailure(const std::wstring &name, const std::wstring &reason, BOOL push, BOOL content);
    // A negative hr records a general failure with the user text and throws.
    void CheckSigSyncResult(HRESULT hr, const wchar_t *userText, const wchar_t *logText, const wchar_t *function,
                            int line, BOOL fatal, BOOL content);
    [[noreturn]] void ThrowSigSyncError(const wchar_t *userText, const wchar_t *logText, const wchar_t *function,
                                        int line, BOOL fatal, BOOL content);
    const std::list<SigSyncFailure> &Failures() const { return m_failures; }

    // ---- HTML conversion and pictures (SignatureHtml*.cpp)
    // Office markup removed and curly quotes and dashes as entities; no recursion over the text.
    static std::string CleanOLHTML(const std::string &source);
    // The bytes of an Outlook ".htm" as text: read by its byte-order mark or meta charset (the
    // system code page without either), cleaned on the way.
    static std::wstring DecodeOLSigHtml(const std::string &bytes);
    // The code page an ".htm" is written in: its byte-order mark, else its meta charset, else
    // the system code page (1200 stands for UTF-16LE).
    static UINT SigHtmlCodePage(const std::string &bytes);
    // The same bytes as text without cleaning.
    static std::wstring SigHtmlBytesToText(const std::string &bytes);
    // Text for an ".htm": the system code page when every character fits, else UTF-8 with a
    // matching meta charset.
    static std::string EncodeOLSigHtml(const std::wstring &html);
    static std::wstring EncodeSigNameForUrl(const std::wstring &name);
    static std::wstring DecodeSigNameFromUrl(const std::wstring &encoded);
    static std::wstring SigImgBriefcaseName(const std::wstring &sigName, const std::wstring &fileName);
    void ConvertOLHtmlToKWCHtmlAndPushImgs(const std::wstring &name, std::wstring &html);
    // Throws SigSyncException when a picture or the markup failed.
    void ConvertKWCHtmlToOLHtmlAndPullImgs(const SignatureRecord &record, std::wstring &html);
    virtual bool PushSigImgFileToKXS(const std::wstring &localPath, const std::wstring &briefcaseName);
    virtual bool PullSigImgFileFromKXS(const std::wstring &briefcaseName, const std::wstring &localPath);
    void PersistSigHTMLToKXS(const SignatureRecord &record);
    // True when a decoded picture reference names a file inside the signature's "_files" folder.
    bool IsInsideSigPictureFolder(const std::wstring &name, const std::wstring &relative) const;

    // ---- Outlook's signature files (SignatureFiles*.cpp)
    // A server name usable as a file and folder name in the signatures folder.
    static bool IsSafeSigFileName(const std::wstring &name);
    // The same, recording a failure that names it when it is not (push or pull side).
    bool CheckSigFileName(const std::wstring &name, BOOL push);
    static bool FileOrDirExists(const std::wstring &path);
    static bool CreateSigDir(const std::wstring &path);
    static bool RemoveSigDir(const std::wstring &path);
    static bool CopySigFile(const std::wstring &from, const std::wstring &to);
    static bool MoveSigFile(const std::wstring &from, const std::wstring &to);
    static bool RemoveDirAndContainedFiles(const wchar_t *folder);
    void DeleteOLSigFilePlain(const std::wstring &name);
    void DeleteOLSigFileRTF(const std::wstring &name);
    void DeleteOLSigFilesAndDirHTML(const std::wstring &name);
    void DeleteKXSSigFromOL(const std::wstring &name);
    bool CreateOLSigFromKXSSig(const SignatureRecord &record);
    void CreateOLSigFilePlain(const std::wstring &path, const BYTE *bytes, size_t count);
    void CreateOLSigFileRTF(const std::wstring &path, const BYTE *bytes, size_t count);
    void CreateOLSigFilesAndDirHTML(const SignatureRecord &record, const std::wstring &basePath,
                                    const std::wstring &filePath, const BYTE *bytes, size_t count);
    std::vector<BYTE> ReadBodyProp(IMessage *message, ULONG tag);
    bool BackupOLSig(const std::wstring &name, std::wstring &backupDir);
    bool RestoreOLSig(const std::wstring &name, const std::wstring &backupDir);
    bool UnBackupOLSig(const std::wstring &name, const std::wstring &backupDir);
    // Backups of the signature that an earlier run left behind: restored when Outlook lost the
    // signature, else removed. Called before a pull replaces the signature.
    void RecoverOLSigBackups(const std::wstring &name);

protected:
    ~CSignatureSync() override;
    // The store owner's address from the store's context; empty when unknown.
    virtual std::wstring OwnerEmailOfStore();
    // The message whose body conversion gives a signature's other forms: a temporary message of
    // the run's profile, discarded when released.
    virtual HRESULT CreateConverterMsg(IMessage **out);

    Rpc::UserSession *m_pSession;
    IMAPISupport *m_pSupport;
    // Outlook's signatures folder, ending with a backslash.
    std::wstring m_strWinSigsPath;
    Rpc::KorvexConnection *m_pConnection = nullptr;
    IMsgStore *m_pStore = nullptr;
    std::wstring m_strProfileName;
    std::list<SigSyncFailure> m_failures;
};

}  // namespace Korvex::Sync
