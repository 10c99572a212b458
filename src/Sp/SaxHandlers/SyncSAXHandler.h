// The frame every sync handler shares: one handler per pass over one server answer. startElement
// and endElement guard the element walk against crashes (an element that crashes twice in a row,
// at its start or its end tag, is listed in the store's skip list, which later parses skip, and the
// token stays); the walk maps the answer's elements, whatever their case, to the hooks the handler
// families override; SyncResponse brings the new token, written in the
// applying pass once the parse has passed its end tag and reached the end of the document; the
// recorders collect the failure lines and the files that the synchronizer turns into failure
// messages.
//   auto *handler = new DeltaSyncServerChangesSAXHandler(store, connection, 0, 0, 1, abort, nullptr, 0);
//   handler->AddRef();
//   if (SUCCEEDED(handler->Initialize())) { handler->SetComposer(sync); answer.Parse(handler, {}); }
//   handler->Release();
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <msxml2.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Convert/KorvexToOL.h"
#include "Mapi/ACL.h"
#include "Mapi/UidMapper.h"
#include "ScopedInterface.h"
#include "Sync/ILocalFailureMessageComposer.h"
#include "Xml/SAXContentHandler.h"

namespace Korvex::Mapi {
class IdMapper;
class NamedProps;
}  // namespace Korvex::Mapi
namespace Korvex::Mail {
class Appointment;
class Comp;
class Inv;
class TimeZone;
struct _Recurrence;
}  // namespace Korvex::Mail
namespace Korvex::Rpc {
class FileDownloadFaultException;
class KorvexConnection;
class RpcException;
class Request;
class Response;
class ServiceFaultException;
class UserSession;
}  // namespace Korvex::Rpc
namespace Korvex::Store {
class IStoreContext;
}
class MapiSupConvertSup;

namespace Korvex::Sync::SaxHandlers {

// The attributes of a message or contact element, filled by the mail items' handlers.
struct MessageAttrs;
struct KorvexHeaders;

// Pass flags: the counting pass writes nothing; the hierarchy pass of an initial sync writes
// folders and their permissions only.
constexpr ULONG kCountingPass = 1;
constexpr ULONG kHierarchyPass = 2;

// A folder the client does not show (new document folders until a document lands in them).
constexpr ULONG kPrAttrHidden = PROP_TAG(PT_BOOLEAN, 0x10F4);

// The kinds of pending local change that meet a server change of the same object.
constexpr ULONG kConflictContentEdit = 0x1;
constexpr ULONG kConflictMove = 0x2;
constexpr ULONG kConflictMetaDataEdit = 0x4;

// A decimal number of the answer (an id, an "ms", a token): false for anything else, so that no
// text is ever read as 0.
bool ParseDecimal(const std::wstring &text, long long &value);
// A date of the answer ("md"): seconds since 1970 as the server writes them, or a date text.
bool ReadAnswerDate(const std::wstring &text, FILETIME &time);
// Whether items may be written into the object: a folder that is no search folder (an id that
// maps to a reserved-name marker message is none).
bool IsOrdinaryFolder(IMAPIProp *folder);
// The attribute's value, found by its local name without regard to case; false when it is missing.
bool FindSaxAttribute(ISAXAttributes *attributes, const wchar_t *name, std::wstring &value);

// The attributes of a folder element, names without regard to case; every one may be missing. Ids
// that are no 32-bit numbers count as missing.
struct FolderAttrs {
    long id = 0;
    bool hasId = false;
    long parent = 0;
    bool hasParent = false;
    std::wstring name;
    bool hasName = false;
    std::wstring revision;  // "ms", else "rev"
    std::wstring view;
    std::wstring rights;  // the user's rights letters
    bool hasRights = false;
    std::wstring flags;  // "f"
    bool hasFlags = false;
    FILETIME modified{};
    bool hasModified = false;
    std::wstring path;  // for log lines only

    void Read(ISAXAttributes *attributes);
    // The path, else the name, else "ROOT".
    const wchar_t *Shown() const;
    // Wiki folders, and document folders of a server that keeps no documents, are not kept here.
    bool IsSkippedView(bool documentsSupported) const;
};

// The attributes of a tag element, names without regard to case. A comma of the name becomes a
// vertical bar (Outlook separates categories by commas); a colour index is kept as its RGB value.
struct TagAttrs {
    long id = 0;
    bool hasId = false;
    std::wstring revision;  // "ms", else "rev"
    std::wstring name;
    bool hasName = false;
    bool commaReplaced = false;
    FILETIME modified{};
    bool hasModified = false;
    DWORD rgb = 0xFFFFFFFF;  // 0x00BBGGRR; none when no valid colour was given
    bool hasColor = false;

    // True when a name was read. A colour that cannot be read is left out with a warning.
    bool Read(ISAXAttributes *attributes);
};

class SyncSAXHandler : public SAXContentHandler {
public:
    SyncSAXHandler(IMsgStore *store, Rpc::KorvexConnection *connection, ULONG maxInitialAgeDays, int headersFirst,
                   int preserveHeaders, HANDLE abortEvent, ULONG passFlags);

    HRESULT STDMETHODCALLTYPE startElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                           int cchLocalName, const wchar_t *qName, int cchQName,
                                           ISAXAttributes *attributes) override;
    // Writes the token that the end of SyncResponse left due: the document is complete.
    HRESULT STDMETHODCALLTYPE endDocument() override;
    HRESULT STDMETHODCALLTYPE endElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                         int cchLocalName, const wchar_t *qName, int cchQName) override;

    // Binds the handler to its store; E_FAIL with the failure logged.
    virtual HRESULT Initialize();
    void SetComposer(ILocalFailureMessageComposer *composer) { m_pComposer = composer; }

    // ---- Results of the pass.
    int GetItemCount() const { return m_nItemCount; }
    bool IsAborted() const { return m_bAborted; }
    bool HasMore() const { return m_bMore; }
    const std::wstring &GetNewSyncToken() const { return m_newToken; }
    // No new token once an item of the answer was given up: the next pull asks from the old one.
    bool HasNewSyncToken() const { return m_bHaveNewToken && !m_bItemGivenUp; }
    // An item of the answer was given up: its server change is not in the store.
    bool GaveUpAnItem() const { return m_bItemGivenUp; }
    const std::wstring &GetOldSyncToken() const { return m_oldToken; }
    const std::vector<std::wstring> &GetFailureLines() const { return m_failures; }
    const std::vector<std::wstring> &GetWarningLines() const { return m_warnings; }
    // The request, response and MIME files of the failure lines (warning: of the warning lines).
    const std::vector<std::wstring> &GetAttachmentFiles(int mode, bool warning) const;
    const std::vector<std::wstring> &GetMountedShareOwners() const { return m_mountedShareOwners; }
    // Tag id to name of the tags this pass created.
    const std::map<long, std::wstring> &GetCreatedTagNames() const { return m_tagNames; }

    // ---- The frame's operations that the hooks use.
    void SetCurrentItemId(long id);
    void SetCurrentItemIdText(const std::wstring &id) { m_currentItemId = id; }
    void SetItemType(const wchar_t *word) { m_itemType = word ? word : L"unknown"; }
    void SetItemMessage(const std::wstring &text) { m_itemMessage = text; }
    // The server call of the current item, kept for its failure files.
    void SetLastCall(const std::wstring &request, const std::wstring &response, const std::string &mime);
    bool IsAbortSignalled();
    void StepProgress();
    // An item whose change could not be fetched and the parse goes on without it.
    void GiveUpItem();
    // GiveUpItem for a delta item the server refused as too busy past the connection's retries.
    void GiveUpItemWhenBusy(const Rpc::ServiceFaultException &fault);
    // GiveUpItem for a delta item whose download was an error page (status) other than a 404.
    void GiveUpItemForErrorPage(int status);
    void RecordItemFailure(long id);
    void RecordDownloadFailure(long id, const Rpc::FileDownloadFaultException &exception);
    HRESULT RecordRpcFailure(long id, const Rpc::RpcException &exception);
    HRESULT RecordServiceFault(long id, const Rpc::ServiceFaultException &exception);
    HRESULT RecordUnexpectedFailure(long id);
    HRESULT RecordItemError(long id, const wchar_t *text, long code, int serverCode, int writeFiles);
    // mode 0 the request, 1 the response, 2 the MIME text; secrets are masked in every file.
    HRESULT WriteSoapToTempFile(long id, int mode, int warning);
    // The download paths of an item, of items in one zip, and of a note.
    static std::wstring BuildItemDownloadUrl(long id, Store::IStoreContext *context, bool syncForm, bool headersOnly);
    static std::wstring BuildZipDownloadUrl(const std::vector<long> &ids, Store::IStoreContext *context, int zipLevel,
                                            bool headersOnly);
    static std::wstring BuildNoteDownloadUrl(long id, Store::IStoreContext *context);
    // The "id" of a zip entry's metadata; -1 without one.
    static long IdFromJsonMeta(const std::string &text);
    void FlushIdMapper(int model);

    // ---- The owner's addresses (SyncSAXHandlerAliases.cpp).
    // Opens and keeps the contents table of the primary store's GAL folder.
    HRESULT GetGALTable();
    // The handler's set becomes the owner's addresses in the GAL plus the session's aliases.
    HRESULT GetMailAliases();
    // The GAL table and the account's aliases both loaded; false (logged for the caller) when not.
    bool LoadAliasSources(const wchar_t *function);
    const Mail::AliasSet &GetAliasSet() const { return m_aliases; }
    // Recipients of the message whose address is one of the owner's get the message's
    // received-by search key; the caller saves the message.
    void ResolveAliases(IMessage *message);

    // ---- Mail items (SyncSAXHandlerDownload.cpp, SyncSAXHandlerMail.cpp).
    // One message by its own request: 1 when it was created or updated. skipped is set for a
    // message the server marks to be ignored; entryId (may be null) receives the message's id.
    int DownloadCreateMessage(long id, IMAPIFolder *parent, int *skipped, int update, int map,
                              std::vector<BYTE> *entryId, int pd);
    // A batch in one zip download (one id per request on delegate stores or with batching off);
    // done receives the ids skipped by rule. 1, 0, or E_FAIL when the reader stopped on an abort.
    virtual int DownloadCreateMessages(const std::vector<long> &ids, IMAPIFolder *parent, std::vector<long> &done,
                                       int update, int map);
    // One message of a zip download from its MIME (buffer or stream) and its meta.
    int CreateMessageFromZip(long id, IMAPIFolder *parent, const BYTE *mime, int mimeSize, IStream *mimeStream,
                             const std::string &meta, int *skipped, int update, int map, std::vector<BYTE> *entryId);
    // A sticky note from a server document: 1 when it was written.
    int CreateNote(long id, IMAPIFolder *parent, int update, int map, std::vector<BYTE> *entryId);
    // One contact by its own request: 1 when every contact of the answer was written.
    int DownloadCreateContact(long id, IMAPIFolder *parent, int update, int map, std::vector<BYTE> *entryId,
                              int photoOnly);
    int AddMimeConversionFailure(long id, const std::wstring &error, const std::string &mime);
    // (description, MIME text) of every item whose MIME did not convert.
    const std::vector<std::pair<std::wstring, std::string>> &GetConversionFailures() const
    {
        return m_conversionFailures;
    }
    bool IsMarkedForRemoval(IMessage *message);
    int HandleMarkedForRemovalMessage(IMessage *message, const SBinary &entryId);
    // The copy loses its server identity and is recorded as a local creation.
    void PrepareMessageForConflictsFolder(IMessage *message);
    void MakeConflictSiblings(IMessage *conflict, IMessage *original);
    void UpdateMessageMetaData(long id, std::vector<long> &tagIds, std::vector<std::wstring> &tagNames, long convId,
                               const std::wstring &flags, FILETIME modified, wchar_t *subject);
    HRESULT DeliverNewMailNotifications();
    HRESULT SetRcvdRepresentingProps(IMessage *message, const std::string &address);
    // Removes the first of two recipients with the same address (one at most).
    void EliminateDuplicateRecipient(IMessage *message);
    // The primary store's Conflicts folder (a reference the handler keeps), or null.
    IMAPIFolder *GetConflictsFolder();
    const std::vector<long> &GetNewMailIds() const { return m_newMailIds; }

    // ---- Calendar items: parsing (SyncSAXHandlerApptParse.cpp, SyncSAXHandlerApptRecur.cpp for the
    // recurrence and the replies). The "appt" or "task" element of a
    // GetAppointmentResponse document becomes the current appointment, which replaces the previous
    // one; problems are only logged.
    void ParseAppointmentNode(IXMLDOMNode *item);
    // The highest sequence number and the latest update time over the default invite and every
    // exception; MAPI_E_NOT_FOUND without a default invite or when it has no component.
    HRESULT GetMaxServerRevision(long &sequence, FILETIME &updated);
    Mail::Appointment *CurrentAppointment() const { return m_pAppt; }
    // Texts about parts of the item the parse left out (incomplete attendees).
    std::vector<std::wstring> &PreprocessingNotes() { return m_preprocessingNotes; }
    // The parts of the item, each over the current appointment, invite or component. Numbers and
    // dates that do not read (or leave their range) leave their part out with a log line.
    // One "mail:inv": its ids, MIME text (downloaded unless its first component has no blob),
    // zones and components. A refused download (FileDownloadFaultException) is thrown on the primary
    // store and leaves the invite without MIME text elsewhere; a failed connection or a server
    // error (5xx) is thrown on every store. An invite no component placed is dropped.
    void ParseInvNode(IXMLDOMNode *inv);
    void ParseTimeZone(IXMLDOMNode *inv);
    static void ParseStandardNode(IXMLDOMNode *tz, Mail::TimeZone &zone);
    static void ParseDaylightNode(IXMLDOMNode *tz, Mail::TimeZone &zone);
    // One "mail:comp": placed as the default invite or as an exception, then its children read.
    void ParseCompNode(IXMLDOMNode *comp);
    // 1 for an attendee or organizer element, else 0.
    int ParseCompChildNode(IXMLDOMNode *child);
    void ParseDateNode(IXMLDOMNode *date, int start);
    // Signed minutes of the element's duration attributes; valid (may be null) is false when a
    // field is no number or above a year, and the result is then 0.
    static int ParseDurationNode(IXMLDOMNode *node, bool *valid = nullptr);
    void ParseRecurNode(IXMLDOMNode *recur);
    void ParseRecurAddNode(IXMLDOMNode *add);
    void ParseRecurRuleNode(IXMLDOMNode *rule);
    static void ParseDailyRecurrence(IXMLDOMNode *rule, Mail::_Recurrence &recurrence);
    static void ParseWeeklyRecurrence(IXMLDOMNode *rule, Mail::_Recurrence &recurrence);
    static void ParseMonthlyRecurrence(IXMLDOMNode *rule, Mail::_Recurrence &recurrence);
    static void ParseYearlyRecurrence(IXMLDOMNode *rule, Mail::_Recurrence &recurrence);
    // The rule's end as a local OLE date, -1.0 when it has none that reads. until gets the end as
    // written (a date alone at its last minute), utc whether that is UTC.
    static double FindParseUntilNode(IXMLDOMNode *rule, FILETIME &until, BOOL *utc = nullptr);
    // 1 with the text as a local OLE date, 0 when it does not convert.
    static int ConvertUntilToDouble(const wchar_t *text, double &date);
    void ParseRecurExcludeNode(IXMLDOMNode *exclude);
    void ParseExcludeDate(IXMLDOMNode *dates, const wchar_t *zone);
    void ParseCancelNode(IXMLDOMNode *cancel);
    static int ParseIntervalNode(IXMLDOMNode *rule);   // -1 when absent
    static int ParseCountNode(IXMLDOMNode *rule);      // -1 when absent
    static int ParseBySetPosNode(IXMLDOMNode *rule);   // 0 when absent; -1 becomes 5
    static int ParseByDayNode(IXMLDOMNode *rule);      // day mask, 0 when absent
    // The first "mail:byday" child's day bit and week (negative: 5); false without "mail:byday".
    static bool ParseByDayOrdinalNode(IXMLDOMNode *rule, int &day, int &ordinal);
    static int ParseByMonthDayNode(IXMLDOMNode *rule);  // 0 when absent
    static int ParseByMonthNode(IXMLDOMNode *rule);     // 0 when absent
    static int ParseWeekStartNode(IXMLDOMNode *rule);   // 0 Sunday to 6 Saturday; 1 (Monday) when absent
    // A rule on the last day of the months shorter than a day D: "mail:bymonthday" -1 (D the
    // longest the month can be), or the days from the month's shortest length up to D with
    // "mail:bysetpos" -1 (the last of them). True with D.
    static bool ParseMonthEndDay(IXMLDOMNode *rule, int shortest, int longest, int &day);
    void ParseAlarmNode(IXMLDOMNode *alarm);
    void ParseAttendeeNode(IXMLDOMNode *node, int organizer);
    void ParseXPropNode(IXMLDOMNode *xprop);
    // One child of "mail:replies": the attendee's answer for the series or one instance.
    void ParseReplyNode(IXMLDOMNode *reply);
    // The exception whose instance date is the recurrence id's: -1 when none, -2 without an id.
    int FindExceptionIndex(const wchar_t *recurId) const;
    // Whether the invite's first component carries "noBlob" equal to "1".
    static bool InvHasNoBlob(IXMLDOMNode *inv);
    // The invite's MIME text from the item download "<appointment id>-<invite id>"; false when a
    // stream answer could not be read, which ends the invite's parse.
    bool DownloadInviteMime(Mail::Inv &inv, const std::wstring &invId);

    // ---- Calendar items: writing (SyncSAXHandlerApptWrite.cpp). One server item is fetched, parsed
    // and converted into the local store; an orphan (a server item made only of instances) becomes
    // one local appointment per instance, found again by its global object id in the UID map.
    // 1 the item was parsed, 2 the request failed or the answer is not the expected one, 3 the
    // answer holds no item element. A maintenance fault is thrown on.
    virtual int BuildAppointment(long id);
    // One failure line for the notes the parse recorded.
    void ReportPreprocessingErrors();
    // 1 written, 0 failed.
    int CreateApptTaskWithOrphanCheck(long id, long parentFolderId, IMAPIFolder *folder, int existing, int map,
                                      int orphan);
    // Every instance of the orphan written, the local ones the server no longer has deleted, the id
    // mapped to the first instance: 1 when every write succeeded.
    int CreateOneOrMoreOrphanApptTasks(long id, long parentFolderId, IMAPIFolder *folder, int existing, int map);
    // Writes the current appointment into the message to rewrite (existingEid, in the folder), the
    // mapped one (existing) or a new one in the folder; entryIdOut (may be null) receives its id.
    // A rewrite whose conversion fails keeps what the message held; a new message is deleted.
    int CreateSingleApptTask(const SBinary *existingEid, long id, long parentFolderId, IMAPIFolder *folder,
                             int existing, int map, std::vector<BYTE> *entryIdOut);
    // The sender is the profile's user, the represented sender the store's owner.
    HRESULT SetDefaultOrganizer(IMAPIProp *message);
    // BES edition: the subject of a meeting the owner declined gets the declined prefix once.
    void PostProcessDeclinedAppts();
    // Outlook's global object id of the instance the component starts; false when the appointment
    // has no UID.
    bool GetInstanceGlobalObjectId(const Mail::Comp &comp, std::vector<BYTE> &id);
    void SetItemMessageWithSubject(const wchar_t *details);
    void AddItemWarning(long id, const wchar_t *details);
    // Whether the last write converted the item but the converter reported a local failure for it.
    bool ItemHasLocalFailure() const { return m_bItemLocalFailure; }
    // What one conversion reported besides its result.
    struct CalendarConversion {
        std::wstring error;
        std::wstring details;
        bool localFailure = false;  // the converter created a local failure for the item
        bool stopSync = false;      // the failure must end the sync
        bool mimeFailure = false;   // the MIME text did not convert
        std::wstring mimeError;
        std::string mime;
    };

    // ---- Calendar items: sync decisions (SyncSAXHandlerApptSync.cpp).
    // The attributes of a delta "appt"/"task" element; what is absent or out of range keeps the value
    // the caller gave (ids -1, no revision, no UID, time zero, orphan 0).
    static void GetAppointmentAttributes(ISAXAttributes *attributes, long &id, long &parentFolderId,
                                         FILETIME &modified, std::wstring &revision, std::wstring &uid, int &orphan);
    // The highest sequence number and latest owner critical change of the series and its exception
    // messages.
    HRESULT GetMaxLocalRevision(IMessage *message, long &sequence, FILETIME &changed);

    // ---- Folders (SyncSAXHandlerFolders.cpp).
    // The bits of the rights letters r w i d a x c p (0x01 to 0x80); other letters are left out with
    // a warning.
    static ULONG ConvertRightsToLong(const std::wstring &letters);
    // The server's special folders that are the store's own folders.
    struct SpecialFolder {
        long serverId;
        ULONG index;  // of the store's special folders
        bool idOnly;  // stamped with the id alone
        const wchar_t *failure;
    };
    // Null for an ordinary folder; the trash is one outside the primary store (BES edition aside).
    static const SpecialFolder *FindSpecialFolder(long serverId, bool primary);
    static bool IsStoreSpecialFolder(long serverId);

    // ---- Revisions and conflicts (SyncSAXHandlerRevisions.cpp). A revision is the decimal text of
    // the server change an object took last; for an orphan appointment every instance of the UID
    // map carries it.
    // Stores the revision on the object the id maps to (nothing when it is not mapped).
    void AddKorvexReplicationId(long id, const wchar_t *revision, int orphan);
    // 1 when the server's revision is to be written over the local object, 0 when the local one is
    // as new. A revision that is missing or no number, an unmapped id, an object without a stored
    // revision (or one that is no number) all give 1.
    int CheckReplicationIDForUpdate(long id, const wchar_t *revision, int orphan);
    // 1 when the server's change wins over the object's pending local change: each change's age is
    // taken on its own clock (the local one at the sync start, the server's at the answer's date);
    // a tie, an unknown server time and an object without modification time go to the server.
    int DoesServerWinConflict(IMAPIProp *local, const FILETIME &serverChange);
    // Appends the numbers of the element's comma-separated "ids", in order; blanks around an entry
    // are dropped, and an entry that is no 32-bit number is left out with a warning.
    static void ReadIdsAttribute(ISAXAttributes *attributes, std::vector<long> &ids);
    // The local instances of the orphan appointment being written, by UID.
    Mapi::UidMapper &UidMap() { return m_uidMap; }

    // Test switches: the start tag, or the end tag, of the element with this id crashes (0: none).
    static void SetCrashOnIdForTesting(long id);
    static void SetCrashOnEndOfIdForTesting(long id);

protected:
    ~SyncSAXHandler() override;

    virtual HRESULT processStartElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                        int cchLocalName, const wchar_t *qName, int cchQName,
                                        ISAXAttributes *attributes);
    virtual HRESULT processEndElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                      int cchLocalName, const wchar_t *qName, int cchQName);

    HRESULT StartAcl(ISAXAttributes *attributes) override;
    HRESULT StartGrant(ISAXAttributes *attributes) override;
    HRESULT StartSyncResponse(ISAXAttributes *attributes) override;
    HRESULT EndAcl() override;
    HRESULT EndSyncResponse() override;
    using SAXContentHandler::StartMessage;
    // The message hook with its queued attributes (none while the element is read).
    virtual HRESULT StartMessage(ISAXAttributes *attributes, MessageAttrs *queued);
    virtual HRESULT StartLink(ISAXAttributes *attributes);
    virtual HRESULT StartOtherTag(const std::wstring &name, ISAXAttributes *attributes);
    virtual HRESULT EndLink();
    virtual HRESULT EndOtherTag(const std::wstring &name);
    virtual HRESULT DeleteItems(ISAXAttributes *attributes);
    // Deletes the local object mapped to the server id (permanently: without the deleted items) and
    // forgets the id; an appointment goes with every instance of its UID when the server keeps
    // orphan instances. In the BES edition the object moves to the trash instead, stamped with the
    // time, and stays mapped.
    virtual HRESULT DeleteItem(long id, int permanently, int stepProgress);
    // Moves the message of the server id into the folder of the other id; true when it moved.
    bool MoveMessage(long id, long newFolderId);
    bool TryMoveMessage(IMAPIFolder *currentParent, long newFolderId, const SBinary &entryId);
    // Whether pending local changes of the object meet the server's (alarms-only edits are dropped
    // on the way and never count); flags gets their kinds, originalParent the folder a move left.
    bool DoesConflictingChangeRecordExist(long id, ULONG *flags, long *originalParent);
    // Deletes the object's pending records of the kinds named (kConflict... bits).
    void RemoveLocalChangeRecords(long id, ULONG flags);
    // The server id the object carries; -1 without one.
    long ServerIdOf(IMAPIProp *object) const;

    // The folder's flags text as the server sent it (null: none) and its ACL inheritance.
    HRESULT SetFolderFlags(IMAPIFolder *folder, const std::wstring *flags);
    // A folder that is not kept here keeps its name: the object it maps to is renamed, or a hidden
    // marker in its parent reserves the name and the id maps to it. False when that fails.
    bool ReserveSubFoldName(long parentId, long folderId, const std::wstring &name);
    // The folder that holds the object, opened with the access asked for; the caller releases it.
    // Null when the object has no parent or it cannot be opened.
    static IMAPIFolder *OpenParentFolder(IMsgStore *store, IMAPIProp *object, ULONG access);
    // Unhides the folder and every hidden folder above it.
    void EnsureFolderIsVisible(IMAPIFolder *folder);
    // Moves the folder (by entry id) from its parent to the folder of the server id; 0 when nothing
    // moved, else the move's result. A move below the folder itself moves nothing.
    HRESULT TryMoveFolder(IMAPIFolder *currentParent, long newParentId, const SBinary &entryId);
    // Whether the candidate is the folder or lies below it (a parent chain that does not end counts).
    bool IsFolderOrDescendant(IMAPIFolder *candidate, const SBinary &folderEid);
    // Deletes the folder's messages (only the private ones when asked); deep is not supported.
    bool RemoveFolderMessages(IMAPIFolder *folder, bool deep, bool privateOnly);
    // Records a metadata edit so that the folder's new name reaches the server.
    void RecordFolderRename(IMAPIProp *folder);
    // New document folders stay hidden until a document lands in them, except the notes folder.
    void HideNewDocumentFolder(IMAPIFolder *folder, const std::wstring &name);
    // Asks the next sync run for a folder repair: what an answer could not place is fetched again.
    void MarkFolderRepair();
    // ---- Tags (SyncSAXHandlerTags.cpp): only on the primary store (or in the BES edition) and
    // while tag sync is on.
    bool TagSyncAllowed() const;
    // The tag message and its category; the id maps to the message. S_FALSE when tags are not
    // synced here.
    HRESULT CreateTag(IMAPIFolder *folder, long id, const std::wstring &name, DWORD rgb, const MAPIUID *uid);
    HRESULT CreateTagInTagFolder(long id, const std::wstring &name, DWORD rgb, const MAPIUID *uid);
    // Records a content edit of the tag so that the name as stored here goes to the server.
    void AddChangeRecForSubstBadTagChar(long id);
    // The mapped tag takes the server's name and colour, with its category and the messages that
    // carry it.
    HRESULT UpdateTag(const TagAttrs &attrs);
    // The folder that items and grants go into now (a reference is kept).
    void SetWorkingFolder(IMAPIFolder *folder);
    // Reads a grant; false for an unknown grantee type. A guest's name is its id.
    static bool GetGrantAttributes(ISAXAttributes *attributes, std::wstring &rights, std::wstring &type,
                                   std::wstring &id, std::wstring &name, std::wstring &password, bool &hasRights);

    // The attribute's value, found without regard to case; false when it is missing.
    static bool Attribute(ISAXAttributes *attributes, const wchar_t *name, std::wstring &value);
    bool IsCountingOrHierarchyPass() const { return (m_ulPassFlags & (kCountingPass | kHierarchyPass)) != 0; }
    HRESULT WriteSyncToken(const std::wstring &token);

    IMsgStore *m_pStore;
    Rpc::KorvexConnection *m_pConnection;
    Rpc::UserSession *m_pSession = nullptr;
    Mapi::NamedProps *m_pNamedProps = nullptr;
    Store::IStoreContext *m_pContext = nullptr;
    Mapi::IdMapper *m_pIdMapper = nullptr;
    Mapi::IdMapper *m_pGalIdMapper = nullptr;
    ILocalFailureMessageComposer *m_pComposer = nullptr;
    std::wstring m_cookie;
    ULONG m_ulMaxInitialAgeDays;
    ULONGLONG m_ullMaxInitialAge = 0;
    int m_nHeadersFirst;
    int m_nPreserveHeaders;
    HANDLE m_hAbortEvent;
    ULONG m_ulPassFlags;
    std::wstring m_oldToken;
    std::wstring m_newToken;
    bool m_bHaveNewToken = false;
    bool m_bTokenDue = false;
    bool m_bTokenCancelled = false;  // the answer's token must not be written
    bool m_bItemGivenUp = false;     // an item's change failed on the way; the token stays
    bool m_bMore = false;
    FILETIME m_ftAnswerDate{};
    FILETIME m_ftSyncStart{};
    std::wstring m_currentItemId = L"0";
    std::wstring m_itemType = L"unknown";
    std::wstring m_itemMessage;
    int m_nDepth = 0;
    int m_nItemCount = 0;
    int m_nAppointmentKind = 0;  // the task flag: 1 while a "task" element is processed
    Mail::Appointment *m_pAppt = nullptr;  // owned: destroy()
    Mail::Inv *m_pCurInv = nullptr;        // valid while its item is parsed
    Mail::Comp *m_pCurComp = nullptr;
    std::vector<std::wstring> m_preprocessingNotes;
    // FindExceptionIndex's index: the instance date (8 characters, upper case) of each exception
    // of the appointment to its first index, for the exceptions counted.
    mutable std::map<std::wstring, int> m_exceptionDates;
    mutable const Mail::Appointment *m_pDatedAppt = nullptr;
    mutable int m_nDatedExceptions = 0;
    std::wstring m_lastRequest;
    std::wstring m_lastResponse;
    std::string m_lastMime;
    std::vector<std::wstring> m_failures;
    std::vector<std::wstring> m_warnings;
    std::vector<std::wstring> m_failureFiles[3];
    std::vector<std::wstring> m_warningFiles[3];
    bool m_bWriteSoapFiles = true;
    bool m_bAborted = false;
    bool m_bWikiFolder = false;
    bool m_bSupportsOrphans = false;
    std::vector<std::wstring> m_mountedShareOwners;
    IMAPITable *m_pGalTable = nullptr;
    Mail::AliasSet m_aliases;
    // Whether this handler walks an initial sync (saves and notifications differ there).
    virtual bool IsInitialFamily() const { return false; }
    // The message the server's id was written to but never mapped (a run ended between the save
    // and the map), in the folder; null when there is none.
    IMessage *FindUnmappedCopy(IMAPIFolder *folder, long id);
    // The message the server id maps to, opened through the id map; the caller releases it. Null
    // when the id is not mapped or its object is no message.
    IMessage *OpenMappedMessage(long id);
    // The message an item is written to: the mapped one (update), else a copy written before but never
    // mapped (map) or a new one in the folder; what it held of attachments, recipients and, when asked,
    // bodies is cleared. Null after a logged failure; the caller releases it.
    IMessage *MessageToWrite(IMAPIFolder *parent, long id, bool update, bool map, bool clearBodies,
                             const wchar_t *function);
    // One id of an initial walk under the walk's failure handlers: true to go on with the next id,
    // false to end the walk with result. The contact-photos pass goes on after network failures.
    bool WalkId(long id, HRESULT &result, const std::function<void()> &body, bool photosPass);
    // Each id in turn under WalkId, the sync's abort tested first and the progress stepped after:
    // E_FAIL on an abort, the walk's result when a failure ends it, else S_OK.
    HRESULT WalkEachId(const std::vector<long> &ids, bool photosPass, const std::function<void(long)> &each);
    // The BES edition's Inbox messages set aside while the answer is parsed, in their order.
    std::vector<std::unique_ptr<MessageAttrs>> m_deferredInbox;
    // What a download writes before the save; headersOnly for a message without its body.
    struct DownloadStamps;
    void StampDownloadedMessage(IMessage *message, IMAPIFolder *parent, const KorvexHeaders &headers,
                                bool headersOnly, bool singleRoad, DownloadStamps &stamps);
    // BES edition: a meeting message gets the time and its server id stamped, and the meeting's
    // global id enters the process's meeting stamp map.
    void StampMeeting(IMessage *message);
    // The converter services over the profile's support object (made on first use).
    MapiSupConvertSup *ConvertSupport();
    // A synchronous copy of the handler's connection for one-item calls and downloads (the sync
    // connection reads answers asynchronously); made on first use, null without a connection.
    Rpc::KorvexConnection *ItemConnection();
    // Sends a one-item request for the handler's store over the item connection. Null after a fault
    // (logged) or without a connection; a maintenance fault is rethrown. The caller deletes the answer
    // through the response manager. A fault saying the item is gone sets the gone mark.
    Rpc::Response *SendItemRequest(Rpc::Request &request, const wchar_t *function);
    // Whether the server's last answer for the item said it has no such item; the mark is cleared.
    bool TakeItemGone()
    {
        const bool gone = m_bItemGone;
        m_bItemGone = false;
        return gone;
    }
    bool m_bItemGone = false;
    // The ids of the last zip download that its answer, read to the end, held no entry for.
    std::vector<long> m_zipLeftOut;
    std::unique_ptr<Rpc::KorvexConnection> m_pItemConnection;
    std::vector<long> m_newMailIds;
    std::vector<std::pair<std::wstring, std::string>> m_conversionFailures;
    std::map<long, std::wstring> m_tagMap;
    IMAPIFolder *m_pConflictsFolder = nullptr;
    bool m_bConflictsFolderTried = false;
    std::unique_ptr<MapiSupConvertSup> m_pConvertSupport;
    // Received-representing look-ups by address: the GAL's display name and entry id, empty when
    // the GAL had no single contact for it.
    struct RepresentedBy {
        std::wstring name;
        std::vector<BYTE> entryId;
    };
    std::map<std::wstring, RepresentedBy> m_representedBy;
    Mapi::UidMapper m_uidMap;
    IMAPIFolder *m_pWorkingFolder = nullptr;
    std::map<long, std::wstring> m_tagNames;  // the tags this pass created
    ACL m_acl;
    // The calendar converter over the current appointment (a task with the task flag); 1 when it
    // wrote the message.
    virtual int ConvertCalendarItem(IMessage *message, SBinary &entryId, IAddrBook *addrBook, const wchar_t *owner,
                                    int existing, CalendarConversion &result);
    bool m_bItemLocalFailure = false;

private:
    HRESULT MoveToTrash(IMAPIFolder *parent, ULONG type, ULONG cb, BYTE *eid, Util::ScopedInterface<IUnknown> &object);
    // Stamps the deletion time on what the trash holds under the current item's server id.
    void StampDeletedOn(IMAPIFolder *trash, size_t expected);

    // An element as its start tag named it: its position in the answer, whether the answer's token
    // was known there, its "id" and "ms".
    struct OpenElement {
        long ordinal;
        bool tokenKnown;
        std::wstring id;
        std::wstring ms;
    };
    // A crash at the element's start or end tag: the second in a row lists its key; E_FAIL.
    HRESULT HandleCrash(const OpenElement &element, const std::wstring &key, unsigned code);
    // The skip list of the store: elements that crashed twice in a row, the newest last.
    ULONG SkipListTag();
    void LoadSkipList();
    void AddToSkipList(const std::wstring &key);
    // The element's entry: its server id and "ms"; without them its name and position in the
    // answer with the answer's token.
    std::wstring SkipKey(const OpenElement &element, const wchar_t *localName, int cchLocalName) const;

    std::vector<OpenElement> m_open;
    size_t m_nOpen = 0;
    std::vector<std::wstring> m_skipList;
    long m_nElementOrdinal = 0;
    int m_nSkipDepth = 0;  // inside a listed element: its depth below it, plus one
};

}  // namespace Korvex::Sync::SaxHandlers
