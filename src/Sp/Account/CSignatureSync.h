// The signature synchroniser of a primary store: keeps Outlook's signature files and the server's
// signatures in step both ways (content), and the signature each Outlook account and each server
// identity uses for new messages and for replies (linkage). A run pulls, pushes or both (pull
// first) under the object's lock; its failures end in one notice message in the store. Snapshots
// of both sides and the last sync time live in the store provider's profile section.
//   signatures->SyncSignatures(FALSE, TRUE, FALSE, nullptr, innerStore, profileName);  // a pull
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Com/ComRefCounted.h"
#include "IRefCountedObject.h"
#include "Requests/IdentityConsumer.h"
#include "Requests/IdentityProvider.h"
#include "Requests/SignatureConsumer.h"
#include "Requests/SignatureProvider.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Rpc {
class KorvexConnection;
class UserSession;
}  // namespace Korvex::Rpc
namespace Korvex::Store {
class OlkAccount;
}  // namespace Korvex::Store
namespace Korvex::Util {
class ProgressTask;
}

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

// One Outlook account or server identity with the signatures it uses: names on the Outlook side,
// ids on the server side. The Outlook account of the synchronised store is "DEFAULT".
struct SigLinkageRecord {
    std::wstring name;
    std::wstring id;
    BOOL isDefault = FALSE;
    std::wstring newSigName;
    std::wstring newSigId;
    std::wstring replySigName;
    std::wstring replySigId;
};

// The profile properties of the synchroniser, in the store provider's own section.
inline constexpr ULONG PR_KORVEX_SIGS_SNAPSHOT_OL = 0x6680001F;
inline constexpr ULONG PR_KORVEX_SIGS_SNAPSHOT_KXS_NAME_TO_ID_MAP = 0x6681001F;
inline constexpr ULONG PR_KORVEX_SIGS_LAST_SYNC_TIME = 0x66790040;
// Signatures whose re-creation on the server failed after their delete: pushed again by the next
// push whatever their file times say, and never deleted from Outlook meanwhile.
inline constexpr ULONG PR_KORVEX_SIGS_PENDING_PUSH = 0x6690001F;

class CSignatureSync : public Util::ComRefCounted<Util::IRefCountedObject> {
public:
    // The records of one create: the strings stay the records'.
    class CSignatureProviderImpl : public Rpc::SignatureProvider {
    public:
        explicit CSignatureProviderImpl(std::vector<SignatureRecord> records) : m_records(std::move(records)) {}
        int GetCount() override { return static_cast<int>(m_records.size()); }
        const wchar_t *GetFirstExtra(int index) override;   // the id
        const wchar_t *GetSecondExtra(int index) override;  // the name
        const wchar_t *GetContentType(int index) override;
        const wchar_t *GetPlainText(int index) override;
        const wchar_t *GetHtmlText(int index) override;

    private:
        const SignatureRecord *At(int index) const;
        std::vector<SignatureRecord> m_records;
    };

    // Appends the signatures of a GetSignaturesResponse; only the text of a known type is kept.
    class CSignatureConsumerImpl : public Rpc::SignatureConsumer {
    public:
        explicit CSignatureConsumerImpl(std::vector<SignatureRecord> &records) : m_records(records) {}
        void OnSignature(const wchar_t *name, const wchar_t *id, const wchar_t *contentType,
                         const wchar_t *content) override;

    private:
        std::vector<SignatureRecord> &m_records;
    };

    // The signature attributes of one identity; the reply signature only for servers of major
    // version 7 or later.
    class CIdentityProviderImpl : public Rpc::IdentityProvider {
    public:
        CIdentityProviderImpl(const SigLinkageRecord &record, int serverMajorVersion);
        int GetCount() override { return static_cast<int>(m_names.size()); }
        const wchar_t *GetName(int index) override;
        const wchar_t *GetValue(int index) override;

    private:
        std::vector<std::wstring> m_names;
        std::vector<std::wstring> m_values;
    };

    // Appends the identities of a GetIdentitiesResponse with their signature ids.
    class CIdentityConsumerImpl : public Rpc::IdentityConsumer {
    public:
        explicit CIdentityConsumerImpl(std::list<SigLinkageRecord> &records) : m_records(records) {}
        void *BeginIdentity(const wchar_t *name, const wchar_t *id) override;
        void AddAttribute(void *context, const wchar_t *name, const wchar_t *value) override;

    private:
        std::list<SigLinkageRecord> &m_records;
    };

    CSignatureSync(Rpc::UserSession *session, IMAPISupport *support);

    // One run: true when it went through. The start-up run records no connection failure; a
    // null connection makes the run its own.
    bool SyncSignatures(BOOL startup, BOOL pull, BOOL push, Rpc::KorvexConnection *connection, IMsgStore *store,
                        const std::wstring &profileName);

    // ---- Snapshots (SignatureSnapshots.cpp). A ";" or "\" inside a name is written escaped
    // ("\;", "\\"); the unescaped form of earlier releases reads the same where it can.
    static std::wstring FormatOLSnapshot(const std::vector<std::wstring> &names);
    // The names in order, blanks at both ends trimmed, empty entries and text after the last ";"
    // dropped.
    static std::vector<std::wstring> ParseOLSnapshot(const std::wstring &snapshot);
    static std::wstring FormatKXSSnapshot(const std::vector<SignatureRecord> &signatures);
    // Entries "id\name;": the id ends at the first "\"; entries without one are dropped.
    static void ParseKXSSnapshot(const std::wstring &snapshot, std::map<std::wstring, std::wstring> &idToName,
                                 std::map<std::wstring, std::wstring> &nameToId);
    std::wstring SigNameToID(const std::wstring &name);
    std::wstring SigIDToName(const std::wstring &id);

    // ---- Failure notice (SignatureNotice.cpp)
    // The notice's text for the failures, in their order.
    static std::wstring LocalFailuresMessageText(const std::list<SigSyncFailure> &failures);
    // The same for this run's failures in a MAPI buffer the caller frees, with its length.
    HRESULT GenerateLocalFailuresMessageBody(wchar_t **body, ULONG *length);
    // 0 when the notice was stored.
    HRESULT AddLocalFailuresMessage();
    HRESULT PopulateBaseFailureMessage(IMessage *message, const std::wstring &subject, const std::wstring &body);
    // The server's version up to its first blank, else the unavailable text; false without a session.
    static bool GetKXSVersion(std::wstring &version);

    // ---- Linkage (SignatureLinkage.cpp)
    void PullLinkage();
    void PushLinkage();
    void ReadKXSSigLinkage(std::list<SigLinkageRecord> &records);
    void WriteOLSigLinkage(const std::list<SigLinkageRecord> &records);
    void ReadOLSigLinkage(std::list<SigLinkageRecord> &records, BOOL forPush);
    void WriteKXSSigLinkage(const std::list<SigLinkageRecord> &records);
    // Whether the Outlook account is this store's, by the service UID of the provider's profile
    // section; what cannot be read throws with the user text (the log texts end with end).
    bool IsThisStoresAccount(const Store::OlkAccount &account, const wchar_t *user, const wchar_t *function,
                             const wchar_t *end);
    // "(none)" and the like: a text whose first character is "(" and whose first ")" is its last.
    static bool IsSigPlaceholder(const std::wstring &name);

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

    // ---- The driver (CSignatureSync.cpp)
    void InitSigSync();
    void FindOLSigsPath();
    void HandleFirstEverSigSyncForThisProfile();
    void Pull();
    void PullContent();
    void Push(const std::vector<std::wstring> &names);
    void PushContent(const std::vector<std::wstring> &names);
    void OLToKXSDels(const std::wstring &snapshot);
    void OLToKXSMods();
    void ModKXSSig(const std::wstring &name);
    // False when the server did not take the signature.
    bool AddKXSSig(const std::wstring &name);
    void DelKXSSig(const std::wstring &name);
    void ReadKXSSigs(std::vector<SignatureRecord> &signatures);
    void IdentifyKXSDelsAndApplyToOL(const std::map<std::wstring, std::wstring> &previousIdToName,
                                     const std::vector<SignatureRecord> &signatures);
    void Uninit(bool success);
    // The names of the ".txt" files of the signatures folder, without the extension.
    std::vector<std::wstring> OLSigNames();
    // Whether a push failure was recorded for the signature since the given count of failures.
    bool PushFailedSince(const std::wstring &name, size_t failuresBefore) const;

    // ---- Profile properties (SignatureSnapshots.cpp)
    void SaveOLSnapshot();
    bool ReadOLSnapshot(std::wstring &snapshot);
    void SaveKXSNameToIDsMap(const std::vector<SignatureRecord> &signatures);
    void ReadKXSNameToIDsMap(std::map<std::wstring, std::wstring> &idToName,
                             std::map<std::wstring, std::wstring> &nameToId);
    // 0 for never.
    ULONGLONG GetLastSyncTime();
    void SetLastSyncTime();
    void ReadPendingPush();
    // The names still to push into the section (none: the property goes), and on their own at once.
    HRESULT WritePendingPush(IProfSect *section);
    void SavePendingPush();

    // "p:%p SigSync", the log object of every call block.
    std::wstring m_strObjName;
    Util::CriticalSection m_csInstance;
    BOOL m_bOwnsConnection = FALSE;
    Util::ProgressTask *m_pProgressTask = nullptr;
    // The connection the caller gave, when the run works over a copy of it.
    Rpc::KorvexConnection *m_pGivenConnection = nullptr;
    // Names kept marked for the next push (PR_KORVEX_SIGS_PENDING_PUSH).
    std::set<std::wstring> m_pendingPush;
};

}  // namespace Korvex::Sync
