/*
 * Builds two comparable pictures of one mailbox, one from the test server's JSON dump and one from
 * a recursive walk of a MAPI store, and lists where they disagree. Both readers bring their source
 * into the same plain form, with UTC times as text, bodies as digests and task states under the
 * server's names, so that the comparison is mostly equality of strings and sets. Differences joins
 * the two by server id, and an empty list from it means agreement. A source that cannot be read
 * gives an empty snapshot instead of an error, so the failure shows up later as missing folders
 * and items.
 */
#include "MailboxSnapshot.h"

#include <mapiutil.h>
#include <wincrypt.h>

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "Mapi/AttachmentHelpers.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/ItemTags.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "OneOffId.h"
#include "StoreHelpers.h"
#include "TestServer.h"

namespace Korvex::Test {

using KvxPlatform::ComPtr;

using Bytes = std::vector<BYTE>;

namespace {

// Folders only the client has.
constexpr const wchar_t *kLocalOnly[] = {L"Sync Issues", L"Outbox", L"Journal", L"Notes"};

// Converts in two passes, the first asking for the byte count and the second filling the string.
// The length is passed explicitly, so no terminator is counted and a null inside the text is kept.
std::string Utf8(const std::wstring &text)
{
    // WideCharToMultiByte fails on a length of zero, so empty text is answered before the calls.
    if (text.empty()) {
        return std::string();
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// Returns 40 hex digits, or an empty string when a CryptoAPI step fails. The chain of && stops at
// the first failure, and the handles obtained up to then are released below.
std::string Sha1Hex(const std::string &data)
{
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    std::string out;
    // CRYPT_VERIFYCONTEXT asks for a temporary context without a stored key container, so hashing
    // needs no key set in the user's profile.
    if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
        CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash) &&
        CryptHashData(hash, reinterpret_cast<const BYTE *>(data.data()), static_cast<DWORD>(data.size()), 0)) {
        BYTE digest[20] = {};
        DWORD size = sizeof digest;
        if (CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
            static const char hex[] = "0123456789abcdef";
            for (DWORD i = 0; i < size; ++i) {
                // High half of the byte first: 0x3f is written as "3" and then "f".
                out += hex[digest[i] >> 4];
                out += hex[digest[i] & 15];
            }
        }
    }
    // The hash belongs to the provider and has to go first. Both handles start at zero, so a
    // failure half way releases just what was created.
    if (hash) {
        CryptDestroyHash(hash);
    }
    if (provider) {
        CryptReleaseContext(provider, 0);
    }
    return out;
}

// MAPI marks a missing column by an error type in its tag. The value then holds no string pointer,
// so the tag has to match before lpszW is followed.
std::string Text(const SPropValue &v, ULONG tag) { return v.ulPropTag == tag ? Utf8(v.Value.lpszW) : std::string(); }

// Takes a number the server writes either as text or as a JSON number: "60" and 60 both give 60.
// Null, objects and text that does not begin with a number give 0.
int Number(const Json::Value &value)
{
    return value.isString() ? std::atoi(value.asCString()) : value.isNumeric() ? value.asInt() : 0;
}

// Zones the server names without defining them, by their standard offset in minutes.
constexpr struct {
    const char *id;
    int offset;
} kKnownZones[] = {{"UTC", 0}, {"Europe/Berlin", 60}, {"America/New_York", -300}};

// A date of a server invite ({"d", "tz"}) in UTC: one ending in "Z" as it stands, one in a zone
// less the zone's standard offset (the scenarios' dates lie outside summer time), from the
// invite's own zone definitions or the server's known zones; floating and all-day dates give "".
std::string ServerUtc(const Json::Value &date, const Json::Value &zones)
{
    // A missing or non-object date becomes an empty string here, which fails both shape tests
    // below and so ends as "".
    const std::string d = date.isObject() ? date["d"].asString() : std::string();
    if (d.size() == 16 && d.back() == 'Z') {
        return d;
    }
    // Fifteen characters are a local time such as "20250106T100000". An all-day date has eight,
    // and a floating one has no "tz", so both leave here.
    if (d.size() != 15 || d[8] != 'T' || !date["tz"].isString()) {
        return std::string();
    }
    const std::string zone = date["tz"].asString();
    FILETIME local{};
    // The "Z" is added to satisfy the parser's form. What comes back is still the zone's wall
    // clock until the offset is taken off.
    if (!ParseUtcText(d + "Z", local)) {
        return std::string();
    }
    bool known = false;
    int offset = 0;
    // The invite's own definitions are read first and set known, so the built-in table fills in
    // just for a zone they do not define. Of two definitions with one id the later counts.
    for (const Json::Value &tz : zones) {
        if (tz["attrs"]["id"].asString() == zone) {
            offset = Number(tz["attrs"]["stdoff"]);
            known = true;
        }
    }
    for (const auto &z : kKnownZones) {
        if (!known && zone == z.id) {
            offset = z.offset;
            known = true;
        }
    }
    if (!known) {
        return std::string();
    }
    ULARGE_INTEGER ticks{{local.dwLowDateTime, local.dwHighDateTime}};
    // 600000000 is one minute in FILETIME's 100 ns ticks. An offset of 60 turns 10:00 into 09:00Z.
    // With -300 the unsigned product wraps round, and subtracting it adds five hours: 10:00
    // becomes 15:00Z.
    ticks.QuadPart -= static_cast<ULONGLONG>(static_cast<LONGLONG>(offset) * 600000000LL);
    return UtcText(FILETIME{ticks.LowPart, ticks.HighPart});
}

// An appointment of the store: its times, whether it repeats and its modified occurrences (the
// hidden embedded messages of its exception attachments).
void ReadAppointment(IMessage *message, Mapi::NamedProps *names, SnapshotItem &item)
{
    // Named properties get their ids at run time, so each tag is asked of names instead of being a
    // constant. The pointers let one loop fill both fields, and a time the message lacks leaves
    // its field empty.
    for (auto [index, text] : {std::pair{Mapi::NamedProps::PidLidAppointmentStartWhole, &item.start},
                               std::pair{Mapi::NamedProps::PidLidAppointmentEndWhole, &item.end}}) {
        const ULONG tag = names->GetPropTag(index, PT_SYSTIME);
        LPSPropValue value = nullptr;
        if (SUCCEEDED(HrGetOneProp(message, tag, &value)) && value->ulPropTag == tag) {
            *text = UtcText(value->Value.ft);
        }
        // MAPIFreeBuffer accepts null, so one call serves both the found and the missing value.
        MAPIFreeBuffer(value);
    }
    const ULONG recurringTag = names->GetPropTag(Mapi::NamedProps::PidLidRecurring, PT_BOOLEAN);
    LPSPropValue recurring = nullptr;
    // A missing property reads as false, which makes the appointment a single one.
    item.recurring = SUCCEEDED(HrGetOneProp(message, recurringTag, &recurring)) &&
                     recurring->ulPropTag == recurringTag && recurring->Value.b;
    MAPIFreeBuffer(recurring);
    ComPtr<IMAPITable> attachments;
    LPSRowSet rows = nullptr;
    // The rows come back with their columns in this order, and the loop below reads v[0] to v[2]
    // by position.
    SizedSPropTagArray(3, columns) = {3, {PR_ATTACHMENT_FLAGS, PR_ATTACHMENT_HIDDEN, PR_ATTACH_METHOD}};
    if (SUCCEEDED(message->GetAttachmentTable(0, attachments.Put())) &&
        SUCCEEDED(HrQueryAllRows(attachments.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0,
                                 &rows))) {
        for (ULONG r = 0; r < rows->cRows; ++r) {
            const SPropValue *v = rows->aRow[r].lpProps;
            // All three marks have to be present together. A message that a user attached is
            // embedded as well, but without the hidden mark it is not counted as a changed
            // occurrence.
            item.exceptions += v[0].ulPropTag == PR_ATTACHMENT_FLAGS && (v[0].Value.l & 2) &&
                                       v[1].ulPropTag == PR_ATTACHMENT_HIDDEN && v[1].Value.b &&
                                       v[2].ulPropTag == PR_ATTACH_METHOD && v[2].Value.l == ATTACH_EMBEDDED_MSG
                                   ? 1
                                   : 0;
        }
        FreeProws(rows);
    }
}

// The address of a group member as the server writes it ("Name <a@x.test>", or the address alone).
std::string MemberAddress(const std::string &value)
{
    // Searching from the end finds the last pair of brackets, so "A <b> <addr>" gives "addr".
    // Without a pair in the right order the whole value is taken as the address.
    const size_t open = value.rfind('<');
    const size_t close = value.rfind('>');
    return open != std::string::npos && close != std::string::npos && close > open ? value.substr(open + 1, close - open - 1)
                                                                                   : value;
}

// The status names of the server by the task status of the store (not started, in progress,
// complete, waiting, deferred).
constexpr const char *kTaskStatus[] = {"NEED", "INPR", "COMP", "WAITING", "DEFERRED"};

// A task of the store: its whole percent complete and its status.
void ReadTask(IMessage *message, Mapi::NamedProps *names, SnapshotItem &item)
{
    const ULONG percentTag = names->GetPropTag(Mapi::NamedProps::PidLidPercentComplete, PT_DOUBLE);
    LPSPropValue value = nullptr;
    if (SUCCEEDED(HrGetOneProp(message, percentTag, &value)) && value->ulPropTag == percentTag) {
        // The store keeps a fraction. Adding 0.5 before the cut rounds it: 0.29 times 100 is
        // slightly below 29 in a double and would otherwise become 28. Without the property
        // percent stays at -1.
        item.percent = static_cast<int>(value->Value.dbl * 100.0 + 0.5);
    }
    MAPIFreeBuffer(value);
    const long status = P::Long(message, names->GetPropTag(Mapi::NamedProps::PidLidTaskStatus, PT_LONG));
    // The range test keeps a strange value from indexing past the table. A status of 2 gives
    // "COMP", one of 7 gives "?".
    item.status = status >= 0 && status < static_cast<long>(std::size(kTaskStatus)) ? kTaskStatus[status] : "?";
}

// The members of a contact group of the store: the nodes a download left for the client to
// resolve, else the addresses of its one-off members.
void ReadGroup(IMessage *message, Mapi::NamedProps *names, SnapshotItem &item)
{
    // The list of nodes has precedence. Where it exists the method returns without reading the
    // one-off members, so the two sources are not mixed in one set.
    const ULONG nodesTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_M_NODES, PT_MV_UNICODE);
    LPSPropValue value = nullptr;
    if (SUCCEEDED(HrGetOneProp(message, nodesTag, &value)) && value->ulPropTag == nodesTag) {
        for (ULONG i = 0; i < value->Value.MVszW.cValues; ++i) {
            const std::string node = Utf8(value->Value.MVszW.lppszW[i]);
            // A node may begin with one character and a colon, which is cut off: "X:addr" becomes
            // "addr". MemberAddress then removes a display name if there is one.
            item.members.insert(MemberAddress(node.size() > 2 && node[1] == ':' ? node.substr(2) : node));
        }
        MAPIFreeBuffer(value);
        return;
    }
    MAPIFreeBuffer(value);
    // The old buffer is already freed. Clearing the pointer keeps the last MAPIFreeBuffer from
    // freeing it again should the next read leave the pointer as it was.
    value = nullptr;
    const ULONG oneOffsTag = names->GetPropTag(Mapi::NamedProps::PidLidDistributionListOneOffMembers, PT_MV_BINARY);
    if (SUCCEEDED(HrGetOneProp(message, oneOffsTag, &value)) && value->ulPropTag == oneOffsTag) {
        for (ULONG i = 0; i < value->Value.MVbin.cValues; ++i) {
            const SBinary &id = value->Value.MVbin.lpbin[i];
            // An entry that does not parse is passed over, so it appears in the comparison as a
            // missing member.
            if (const std::optional<KvxContab::OneOffId> oneOff = KvxContab::OneOffId::Parse(id.lpb, id.cb)) {
                item.members.insert(Utf8(oneOff->address));
            }
        }
    }
    MAPIFreeBuffer(value);
}

}  // namespace

// The set is sorted, so equal sets give equal text whatever order their names came in. An empty
// set gives an empty string.
std::string SpacedList(const std::set<std::string> &names)
{
    std::string out;
    for (const std::string &name : names) {
        out += " " + name;
    }
    return out;
}

bool ParseUtcText(const std::string &text, FILETIME &time)
{
    // The two searches together prove the other fourteen characters to be digits: from position 9
    // the first non-digit has to be the "Z" at 15, and from the start it has to be the "T" at 8.
    // "2025010xT100000Z" stops at 7 and is refused.
    if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z' ||
        text.find_first_not_of("0123456789", 9) != 15 || text.find_first_not_of("0123456789") != 8) {
        return false;
    }
    // Only digits reach atoi after the test above, and four of them at most, so the value fits a
    // WORD.
    auto field = [&](size_t at, size_t size) { return static_cast<WORD>(std::atoi(text.substr(at, size).c_str())); };
    SYSTEMTIME st{};
    st.wYear = field(0, 4);
    st.wMonth = field(4, 2);
    st.wDay = field(6, 2);
    st.wHour = field(9, 2);
    st.wMinute = field(11, 2);
    st.wSecond = field(13, 2);
    // The conversion also refuses dates that do not exist, such as 30 February, so a well-formed
    // text can still give false.
    return SystemTimeToFileTime(&st, &time) != FALSE;
}

// Writes whole seconds and drops the rest, so two times within the same second compare as equal. A
// time that cannot be converted gives an empty string.
std::string UtcText(const FILETIME &time)
{
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&time, &st)) {
        return std::string();
    }
    char text[20];
    std::snprintf(text, sizeof text, "%04u%02u%02uT%02u%02u%02uZ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    return text;
}

// Returns the first item with this subject, or null. The pointer leads into items and is good
// until that vector changes.
const SnapshotItem *MailboxSnapshot::Item(const std::string &subject) const
{
    for (const SnapshotItem &item : items) {
        if (item.subject == subject) {
            return &item;
        }
    }
    return nullptr;
}

// Takes the first match. Folders without a server id share the id 0, so looking up 0 does not tell
// them apart.
const SnapshotFolder *MailboxSnapshot::Folder(long id) const
{
    for (const SnapshotFolder &folder : folders) {
        if (folder.id == id) {
            return &folder;
        }
    }
    return nullptr;
}

// Ignores case as Differences does for paths, so "/inbox/sub" finds "/Inbox/Sub".
const SnapshotFolder *MailboxSnapshot::FolderAt(const std::string &path) const
{
    for (const SnapshotFolder &folder : folders) {
        if (_stricmp(folder.path.c_str(), path.c_str()) == 0) {
            return &folder;
        }
    }
    return nullptr;
}

std::string BodyDigest(const std::wstring &text)
{
    // Starts with one empty line, so that lines.back() is valid for the first character.
    std::vector<std::wstring> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        // In a CR LF pair the CR is skipped and the LF opens the new line, so the pair counts
        // once. A CR alone opens a line too.
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
            continue;
        }
        if (text[i] == L'\n' || text[i] == L'\r') {
            lines.emplace_back();
        } else {
            lines.back() += text[i];
        }
    }
    for (std::wstring &line : lines) {
        // On a line of blanks the search returns npos, and npos + 1 wraps to 0, which erases the
        // whole line.
        line.erase(line.find_last_not_of(L" \t") + 1);
    }
    // This has to follow the trimming, because a last line of blanks counts as empty only then. "a
    // \r\n  \r\n" is reduced to "a".
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    std::wstring joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The line end stands between lines and not after the last, so a final line end in the
        // source does not change the digest.
        joined += (i ? L"\n" : L"") + lines[i];
    }
    return Sha1Hex(Utf8(joined));
}

MailboxSnapshot ServerSnapshot(const TestServer &server, const std::wstring &account)
{
    MailboxSnapshot snapshot;
    const TestServer::Reply reply = server.Control(L"GET", L"/mailbox?digest=1&account=" + account);
    Json::Value box;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // On a bad status or unreadable JSON the token stays empty along with the lists.
    if (reply.status != 200 || !reader->parse(reply.body.data(), reply.body.data() + reply.body.size(), &box, &errors)) {
        return snapshot;
    }
    // The token may arrive as text or as a number and is kept as text in both cases. A dump
    // without one gives "0".
    snapshot.token = box["token"].isString() ? box["token"].asString() : std::to_string(box["token"].asInt64());
    for (const Json::Value &f : box["folders"]) {
        // The mailbox root's other children (the tag folder) have no local folder; the client's
        // own default folders reach the server only when a recovery takes them for lost creations.
        bool local = false;
        for (const wchar_t *only : kLocalOnly) {
            const std::wstring path(only);
            // The names are plain ASCII, so copying them character by character loses nothing.
            // Only the top level matches: "/Outbox" is left out, "/Inbox/Outbox" is kept.
            local = local || f["path"].asString() == "/" + std::string(path.begin(), path.end());
        }
        // The root itself is left out as well, since the walk of the store records no entry for
        // its own top folder.
        if (f["path"].asString() != "/" && f["parent"].asInt64() != 11 && !local) {
            snapshot.folders.push_back({static_cast<long>(f["id"].asInt64()), f["path"].asString()});
        }
    }
    for (const Json::Value &t : box["tags"]) {
        snapshot.tagNames.insert(t["name"].asString());
    }
    for (const Json::Value &i : box["items"]) {
        std::string kind = i["kind"].asString();
        // Documents other than notes have no local item.
        if (kind == "document" && i["flags"].asString().find('t') != std::string::npos) {
            kind = "note";
        }
        // Items of other kinds are dropped here, so Differences does not report them as missing
        // from the store.
        if (kind != "message" && kind != "contact" && kind != "note" && kind != "appointment" && kind != "task") {
            continue;
        }
        SnapshotItem item;
        item.kind = kind;
        // For anything but a message an empty subject falls back to the item's name. A message
        // keeps its empty subject.
        item.subject = kind != "message" && i["subject"].asString().empty() ? i["name"].asString() : i["subject"].asString();
        if (kind == "contact" && item.subject.empty()) {
            const Json::Value &attrs = i["attrs"];
            item.subject = attrs["fullName"].asString();
            if (item.subject.empty()) {
                // The blank is added when both parts exist: "A" and "B" give "A B", while "A"
                // alone gives "A".
                item.subject = attrs["firstName"].asString() +
                               (attrs["firstName"].asString().empty() || attrs["lastName"].asString().empty() ? "" : " ") +
                               attrs["lastName"].asString();
            }
        }
        for (const Json::Value &tag : i["tags"]) {
            item.tags.insert(tag.asString());
        }
        item.id = static_cast<long>(i["id"].asInt64());
        item.folder = static_cast<long>(i["folder"].asInt64());
        const std::string flags = i["flags"].asString();
        // The flags are a string of letters, and unread is the one that is marked: "uf" is unread
        // and flagged, an empty string is read and not flagged.
        item.read = flags.find('u') == std::string::npos;
        item.flagged = flags.find('f') != std::string::npos;
        item.digest = i["body_digest"].asString();
        for (const Json::Value &member : i["members"]) {
            item.members.insert(MemberAddress(member["value"].asString()));
        }
        if (kind == "task") {
            for (const Json::Value &invite : i["invites"]) {
                const Json::Value &comp = invite["comp"];
                if (invite["kind"].asString() == "default") {
                    // A default invite without these fields counts as a task not started, with 0
                    // percent and "NEED". A task without a default invite keeps -1 and an empty
                    // status.
                    item.percent = comp.isMember("percentComplete") ? Number(comp["percentComplete"]) : 0;
                    item.status = comp["status"].isString() ? comp["status"].asString() : "NEED";
                }
            }
        }
        if (kind == "appointment" && i["invites"].isArray()) {
            for (const Json::Value &invite : i["invites"]) {
                const std::string form = invite["kind"].asString();
                // One default invite and two "except" invites give two exceptions, the number
                // ReadAppointment reaches by counting hidden attachments.
                item.exceptions += form == "except" ? 1 : 0;
                if (form == "default") {
                    const Json::Value &comp = invite["comp"];
                    // The times are those of the default invite. The times of the exceptions are
                    // not kept, so the comparison sees how many there are and not where they went.
                    item.start = ServerUtc(comp["s"], invite["tz"]);
                    item.end = ServerUtc(comp["e"], invite["tz"]);
                    item.recurring = comp.isMember("recur") && !comp["recur"].isNull();
                }
            }
        }
        snapshot.items.push_back(item);
    }
    return snapshot;
}

MailboxSnapshot StoreSnapshot(IMsgStore *inner)
{
    MailboxSnapshot snapshot;
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(inner);
    // Without the named property mapping neither ids nor keywords can be found, so the walk does
    // not start.
    if (!names) {
        return snapshot;
    }
    const ULONG idTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
    // Failure reports and other messages that never go to the server.
    const ULONG localTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_IGNORE_LOCAL_CHANGES, PT_BOOLEAN);
    const ULONG keywordsTag = names->GetPropTag(Mapi::NamedProps::PidNameKeywords, PT_MV_UNICODE);
    // A std::function is needed because the lambda calls itself. The path is empty for the top
    // folder, and each level adds "/" and its name.
    std::function<void(IMAPIFolder *, const std::string &)> walk = [&](IMAPIFolder *folder, const std::string &path) {
        const long folderId = P::Long(folder, idTag);
        if (!path.empty()) {
            snapshot.folders.push_back({folderId, path});
        }
        ComPtr<IMAPITable> contents = P::Contents(folder, 0);
        // The loop reads the columns by position, so a new one belongs at the end. A row that
        // lacks a property has another tag in that place, which is why each value is tested before
        // use.
        SizedSPropTagArray(6, columns) = {6, {PR_ENTRYID, PR_MESSAGE_CLASS_W, PR_SUBJECT_W, idTag, PR_MESSAGE_FLAGS,
                                              localTag}};
        LPSRowSet rows = nullptr;
        if (contents &&
            SUCCEEDED(HrQueryAllRows(contents.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows))) {
            for (ULONG r = 0; r < rows->cRows; ++r) {
                const SPropValue *v = rows->aRow[r].lpProps;
                // Tested before anything else, so that such a message is kept by its subject alone
                // and is not reported as an item without a server id.
                if (v[5].ulPropTag == localTag && v[5].Value.b) {
                    snapshot.localOnly.push_back(Text(v[2], PR_SUBJECT_W));
                    continue;
                }
                const std::string cls = Text(v[1], PR_MESSAGE_CLASS_W);
                SnapshotItem item;
                // The classes are matched by their beginning, so a derived class such as
                // "IPM.Appointment.X" counts as an appointment.
                item.kind = cls.rfind("IPM.Contact", 0) == 0       ? "contact"
                            : cls.rfind("IPM.StickyNote", 0) == 0  ? "note"
                            : cls.rfind("IPM.Appointment", 0) == 0 ? "appointment"
                            : cls.rfind("IPM.Task", 0) == 0        ? "task"
                                                                   : "message";
                item.subject = Text(v[2], PR_SUBJECT_W);
                item.id = v[3].ulPropTag == idTag ? v[3].Value.l : 0;
                item.folder = folderId;
                item.read = v[4].ulPropTag == PR_MESSAGE_FLAGS && (v[4].Value.l & MSGFLAG_READ);
                ComPtr<IMessage> message =
                    P::OpenMessage(inner, Bytes(v[0].Value.bin.lpb, v[0].Value.bin.lpb + v[0].Value.bin.cb), 0);
                // A message that does not open is still recorded with what its table row gave, so
                // that its id takes part in the comparison.
                if (message) {
                    LPSPropValue keywords = nullptr;
                    if (keywordsTag != PR_NULL && SUCCEEDED(HrGetOneProp(message.Get(), keywordsTag, &keywords)) &&
                        keywords->ulPropTag == keywordsTag) {
                        for (ULONG k = 0; k < keywords->Value.MVszW.cValues; ++k) {
                            item.tags.insert(Utf8(keywords->Value.MVszW.lppszW[k]));
                        }
                    }
                    MAPIFreeBuffer(keywords);
                    item.flagged = P::Long(message.Get(), Mapi::kPrFlagStatus) == 2;
                    if (item.kind == "message" || item.kind == "note") {
                        item.digest = BodyDigest(P::Text(message.Get(), PR_BODY_W));
                    } else if (item.kind == "appointment") {
                        ReadAppointment(message.Get(), names, item);
                    } else if (item.kind == "task") {
                        ReadTask(message.Get(), names, item);
                    }
                    if (cls.rfind("IPM.DistList", 0) == 0) {
                        ReadGroup(message.Get(), names, item);
                    }
                }
                snapshot.items.push_back(item);
            }
            FreeProws(rows);
        }
        ComPtr<IMAPITable> children;
        // The folder and its items are already recorded here, so a failure loses just the folders
        // below it.
        if (FAILED(folder->GetHierarchyTable(0, children.Put()))) {
            return;
        }
        for (const Bytes &eid : P::EntryIds(children.Get())) {
            ComPtr<IMAPIFolder> child = P::OpenFolder(inner, eid);
            const std::wstring name = child ? P::Text(child.Get(), PR_DISPLAY_NAME_W) : std::wstring();
            bool local = false;
            for (const wchar_t *only : kLocalOnly) {
                // The names are skipped directly under the top folder and their whole subtree with
                // them. A folder "Notes" inside the Inbox is walked.
                local = local || (path.empty() && name == only);
            }
            if (child && !local) {
                walk(child.Get(), path + "/" + Utf8(name));
            }
        }
    };
    ComPtr<IMAPIFolder> ipm = P::Ipm(inner);
    if (ipm) {
        walk(ipm.Get(), std::string());
    }
    ComPtr<IMAPIFolder> tags(Mapi::GetTagFolder(inner));
    // The tag messages are associated contents, which the normal contents table does not show.
    ComPtr<IMAPITable> tagTable = tags ? P::Contents(tags.Get(), MAPI_ASSOCIATED) : ComPtr<IMAPITable>();
    SizedSPropTagArray(2, tagColumns) = {2, {PR_MESSAGE_CLASS_W, PR_DISPLAY_NAME_W}};
    LPSRowSet tagRows = nullptr;
    if (tagTable && SUCCEEDED(HrQueryAllRows(tagTable.Get(), reinterpret_cast<LPSPropTagArray>(&tagColumns), nullptr,
                                             nullptr, 0, &tagRows))) {
        for (ULONG r = 0; r < tagRows->cRows; ++r) {
            const SPropValue *v = tagRows->aRow[r].lpProps;
            if (Text(v[0], PR_MESSAGE_CLASS_W) == "IPM.Korvex.Tag") {
                snapshot.tagNames.insert(Text(v[1], PR_DISPLAY_NAME_W));
            }
        }
        FreeProws(tagRows);
    }
    return snapshot;
}

std::vector<std::string> Differences(const MailboxSnapshot &store, const MailboxSnapshot &server)
{
    std::vector<std::string> out;
    // Folders: every server folder here under its id, by path unless it is a special folder.
    for (const SnapshotFolder &folder : server.folders) {
        // Ids below 256 have to exist in the store but may have another path there. From 256 on
        // the path has to agree too, apart from case.
        const SnapshotFolder *here = store.Folder(folder.id);
        if (!here) {
            out.push_back("server folder " + folder.path + " (" + std::to_string(folder.id) + ") is not in the store");
        } else if (folder.id >= 256 && _stricmp(here->path.c_str(), folder.path.c_str()) != 0) {
            out.push_back("folder " + std::to_string(folder.id) + " is " + here->path + " here, " + folder.path +
                          " on the server");
        }
    }
    std::map<long, int> folderIds;
    for (const SnapshotFolder &folder : store.folders) {
        if (folder.id <= 0) {
            out.push_back("store folder " + folder.path + " has no server id");
        } else if (++folderIds[folder.id] == 2) {
            // Testing for exactly 2 reports a shared id once, however many folders have it.
            out.push_back("two store folders have server id " + std::to_string(folder.id));
        } else if (!server.Folder(folder.id)) {
            out.push_back("store folder " + folder.path + " (" + std::to_string(folder.id) + ") is not on the server");
        }
    }
    for (const std::string &tag : server.tagNames) {
        if (!store.tagNames.count(tag)) {
            out.push_back("server tag '" + tag + "' is not in the store");
        }
    }
    for (const std::string &tag : store.tagNames) {
        if (!server.tagNames.count(tag)) {
            out.push_back("store tag '" + tag + "' is not on the server");
        }
    }
    // Items: one store item per server item, equal in kind, place, subject, flags and text.
    std::map<long, const SnapshotItem *> here;
    for (const SnapshotItem &item : store.items) {
        if (item.id <= 0) {
            out.push_back("store " + item.kind + " '" + item.subject + "' has no server id");
        } else if (here.count(item.id)) {
            out.push_back("two store items have server id " + std::to_string(item.id) + " ('" + item.subject + "')");
        } else {
            // The first item with an id takes the place. A later one has been reported above and
            // is not compared.
            here[item.id] = &item;
        }
    }
    std::map<std::string, int> subjects;
    for (const SnapshotItem &item : server.items) {
        // Kind and subject form the key together, so a contact and a message may share a subject.
        if (++subjects[item.kind + "/" + item.subject] == 2) {
            out.push_back("two server " + item.kind + "s are '" + item.subject + "'");
        }
        const auto found = here.find(item.id);
        if (found == here.end()) {
            out.push_back("server " + item.kind + " '" + item.subject + "' (" + std::to_string(item.id) +
                          ") is not in the store");
            continue;
        }
        const SnapshotItem &local = *found->second;
        const std::string name = "'" + item.subject + "' (" + std::to_string(item.id) + ")";
        if (local.kind != item.kind || local.subject != item.subject) {
            out.push_back(name + " is the " + local.kind + " '" + local.subject + "' here");
        }
        if (local.folder != item.folder) {
            out.push_back(name + " is in folder " + std::to_string(local.folder) + " here, " +
                          std::to_string(item.folder) + " on the server");
        }
        if (local.read != item.read || local.flagged != item.flagged) {
            out.push_back(name + " is " + (local.read ? "read" : "unread") + (local.flagged ? " flagged" : "") +
                          " here, " + (item.read ? "read" : "unread") + (item.flagged ? " flagged" : "") + " there");
        }
        // Where the server gave no digest there is nothing to compare with.
        if (!item.digest.empty() && local.digest != item.digest) {
            out.push_back(name + " has another text here");
        }
        if (local.tags != item.tags) {
            out.push_back(name + " has other tags here");
        }
        if (item.kind == "task" && (local.percent != item.percent || local.status != item.status)) {
            out.push_back(name + " is " + std::to_string(local.percent) + "% " + local.status + " here, " +
                          std::to_string(item.percent) + "% " + item.status + " on the server");
        }
        if (local.members != item.members) {
            out.push_back(name + " has the members [" + SpacedList(local.members) + " ] here, [" +
                          SpacedList(item.members) + " ] on the server");
        }
        if (item.kind == "appointment") {
            // Inside this loop here is a pointer to a time and hides the map of the same name. A
            // server time that could not be put into UTC is empty and is skipped.
            for (auto [here, there, what] : {std::tuple{&local.start, &item.start, "starts"},
                                             std::tuple{&local.end, &item.end, "ends"}}) {
                if (!there->empty() && *here != *there) {
                    out.push_back(name + " " + what + " at " + *here + " here, " + *there + " on the server");
                }
            }
            if (local.recurring != item.recurring || local.exceptions != item.exceptions) {
                out.push_back(name + (local.recurring ? " repeats" : " is single") + " with " +
                              std::to_string(local.exceptions) + " exceptions here, " +
                              (item.recurring ? "repeats" : "is single") + " with " +
                              std::to_string(item.exceptions) + " on the server");
            }
        }
        // Matched items leave the map, so what remains after the loop exists in the store alone.
        here.erase(found);
    }
    for (const auto &[id, item] : here) {
        out.push_back("store " + item->kind + " '" + item->subject + "' (" + std::to_string(id) + ") is not on the server");
    }
    return out;
}

}  // namespace Korvex::Test
