// The facts about a store's sync kept in named properties of the store itself: the initial sync
// state with its cached answer, the owed catch-up syncs, the skip of the pending-download search,
// the counters that decide when compacting the local store is offered, and the report of the last
// run for the client.
#include "Sync/Synchronizer.h"

#include <mapicode.h>
#include <mapiutil.h>
#include <comdef.h>

#include <string>
#include <vector>

#include "Base/TimeUtil.h"
#include "Context/IStoreContext.h"
#include "IdMap/IdMapper.h"
#include "Logging/CLogBlock.h"
#include "Mapi/NamedProps.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/SignInResult.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Sync/SyncAnswer.h"
#include "Sync/SynchronizerLog.h"
#include "SyncReport.h"

namespace Korvex::Sync {

namespace {

using Mapi::NamedProps;
using Util::ScopedBuffer;
using Util::ScopedInterface;

const wchar_t kSource[] = L"src\\Sp\\Sync\\SynchronizerFlags.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

// The status property has three conditions: missing means no initial sync has been recorded, 1
// that its answer is cached and may be resumed, 2 that it is done.
constexpr short kInitialSyncStarted = 1;
constexpr short kInitialSyncComplete = 2;
// A week in units of 100 ns.
constexpr LONGLONG kCompactionInterval = 6048000000000LL;
// Compared with the whole quotient of messages by deletions: a quotient below 5 means that
// deletions exceed a fifth of the messages present.
constexpr ULONG kCompactionRatio = 5;
constexpr ULONG kStreamChunk = 64 * 1024;

// Replaces the property's content through a stream, creating the property if needed. 150000 bytes
// go out as pieces of 65536, 65536 and 18928. The store itself still has to be saved by the
// caller.
HRESULT WriteStream(IMAPIProp *object, ULONG tag, const BYTE *bytes, ULONG size)
{
    ScopedInterface<IStream> stream;
    HRESULT hr = object->OpenProperty(tag, &IID_IStream, STGM_WRITE, MAPI_CREATE | MAPI_MODIFY,
                                      reinterpret_cast<LPUNKNOWN *>(stream.Out()));
    if (FAILED(hr) || !stream) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    ULARGE_INTEGER none{};
    // Cut to nothing first, or a shorter value would keep the tail of a longer one written before.
    stream->SetSize(none);
    for (ULONG done = 0; done < size;) {
        ULONG written = 0;
        const ULONG part = size - done < kStreamChunk ? size - done : kStreamChunk;
        // A write may take fewer bytes than offered, so the loop goes on from what was really
        // written. A success with no bytes counts as a fault, as the loop would never end
        // otherwise.
        if (FAILED(hr = stream->Write(bytes + done, part, &written)) || written == 0) {
            return FAILED(hr) ? hr : STG_E_WRITEFAULT;
        }
        done += written;
    }
    return stream->Commit(STGC_DEFAULT);
}

}  // namespace

// Stores the result code and the current time under two string names, which other code can look up
// by the names and set id in SyncReport. It returns nothing: a failure to record is only logged
// and doesn't alter the run's outcome.
void Synchronizer::RecordRunResult(HRESULT result)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::RecordRunResult";
    if (!m_pInnerStore) {
        return;
    }
    GUID set = SyncReport::kPropertySet;
    MAPINAMEID names[2] = {};
    names[0].lpguid = names[1].lpguid = &set;
    names[0].ulKind = names[1].ulKind = MNID_STRING;
    names[0].Kind.lpwstrName = const_cast<LPWSTR>(SyncReport::kResultName);
    names[1].Kind.lpwstrName = const_cast<LPWSTR>(SyncReport::kEndName);
    LPMAPINAMEID list[2] = {&names[0], &names[1]};
    ScopedBuffer<SPropTagArray> tags;
    HRESULT hr = m_pInnerStore->GetIDsFromNames(2, list, MAPI_CREATE, tags.Out());
    // MAPI reports names it couldn't map with a warning, which is a success code, so only S_OK is
    // accepted. The ids come without a useful type, so the tags are put together with the types
    // written here.
    if (hr == S_OK && tags && tags->cValues == 2) {
        SPropValue values[2] = {};
        values[0].ulPropTag = PROP_TAG(PT_LONG, PROP_ID(tags->aulPropTag[0]));
        values[0].Value.l = result;
        values[1].ulPropTag = PROP_TAG(PT_SYSTIME, PROP_ID(tags->aulPropTag[1]));
        GetSystemTimeAsFileTime(&values[1].Value.ft);
        hr = m_pInnerStore->SetProps(2, values, nullptr);
    }
    // MAPI_W_ERRORS_RETURNED passes SUCCEEDED, so it needs a test of its own.
    if (FAILED(hr) || hr == MAPI_W_ERRORS_RETURNED) {
        Error(function, __LINE__)(L"Failed to record the sync's result 0x%08X. hr:%08X", static_cast<unsigned>(result),
                                  static_cast<unsigned>(hr));
        return;
    }
    Comment()(L"Recorded the sync's result 0x%08X", static_cast<unsigned>(result));
}

// Picks the code that best explains a failed run, in order: offline, then the last failed sign-in,
// then the exception, if there is one. Being offline must come first, since it also causes
// failures that would otherwise be taken for the run's own.
HRESULT Synchronizer::FailureResult(const Rpc::RpcException *failure)
{
    if (Rpc::gConnMgr.IsOffline()) {
        // The client went offline under the run, whose connections were then refused: it stopped.
        return Rpc::E_SYNC_ABORTED;
    }
    std::wstring profile;
    ScopedInterface<Store::IStoreContext> context = FindContext();
    if (context) {
        context->GetProfileName(profile);
    }
    const HRESULT signIn = Rpc::UserSession::GetLastSignInResult(profile.c_str());
    if (FAILED(signIn)) {
        return signIn;
    }
    // Neither a sign-in error nor an exception explains the failure, so only the general code is
    // left.
    if (!failure) {
        return E_FAIL;
    }
    Rpc::UserSession *session = Rpc::UserSession::GetInstance(profile.c_str());
    // The session may be missing, in which case the exception is judged as for a connection that
    // isn't secure.
    return Rpc::SignInResult(*failure, session ? session->IsSecure() : FALSE);
}

// Turns an index of the named-property table into a full tag of the given type. Without the table
// it returns MAPI_E_NOT_FOUND in place of a tag, and callers must compare with that before using
// the result.
ULONG Synchronizer::StoreTag(int index, ULONG type)
{
    Mapi::NamedProps *names = NamedProps();
    return names ? Mapi::NAMED_PROP(static_cast<NamedProps::PropIdx>(index), type, names)
                 : static_cast<ULONG>(MAPI_E_NOT_FOUND);
}

// A missing store, tag or property and a value of another type all read as false, so a flag counts
// only if it is present and true.
bool Synchronizer::ReadStoreFlag(int index)
{
    const ULONG tag = StoreTag(index, PT_BOOLEAN);
    if (!m_pInnerStore || tag == static_cast<ULONG>(MAPI_E_NOT_FOUND)) {
        return false;
    }
    ScopedBuffer<SPropValue> value;
    return SUCCEEDED(HrGetOneProp(m_pInnerStore, tag, value.Out())) && value && value->ulPropTag == tag &&
           value->Value.b;
}

// MAPI_E_NOT_FOUND here means there was no store or no tag to work with, so nothing was tried. The
// deletion isn't saved by this method.
HRESULT Synchronizer::DeleteStoreProp(int index, ULONG type)
{
    const ULONG id = StoreTag(index, type);
    if (!m_pInnerStore || id == static_cast<ULONG>(MAPI_E_NOT_FOUND)) {
        return MAPI_E_NOT_FOUND;
    }
    SizedSPropTagArray(1, tags) = {1, {id}};
    return m_pInnerStore->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr);
}

HRESULT Synchronizer::SaveStore()
{
    // The store object stays open for further writes after the save.
    return m_pInnerStore ? m_pInnerStore->SaveChanges(KEEP_OPEN_READWRITE) : E_FAIL;
}

bool Synchronizer::DetectShouldInitialSync()
{
    const ULONG tag = StoreTag(NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2);
    if (!m_pInnerStore || tag == static_cast<ULONG>(MAPI_E_NOT_FOUND)) {
        return false;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = HrGetOneProp(m_pInnerStore, tag, value.Out());
    // Only a status that is truly missing asks for an initial sync. Any other read error gives
    // false, so a passing fault doesn't start the whole sync over.
    return hr == MAPI_E_NOT_FOUND;
}

// More than a query: with the status at 1 it opens the cached answer, and if that is unusable the
// status and the answer are deleted. DetectShouldInitialSync, asked after that, finds no status
// and returns true.
bool Synchronizer::DetectShouldResumeInitialSync()
{
    const ULONG tag = StoreTag(NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2);
    if (!m_pInnerStore || tag == static_cast<ULONG>(MAPI_E_NOT_FOUND)) {
        return false;
    }
    ScopedBuffer<SPropValue> value;
    if (FAILED(HrGetOneProp(m_pInnerStore, tag, value.Out())) || !value || value->ulPropTag != tag ||
        value->Value.i != kInitialSyncStarted) {
        return false;
    }
    // A resume needs the whole kept answer; a damaged one starts the initial sync over.
    SyncAnswer answer;
    return OpenInitialSyncResponse(answer);
}

// Checks the shape of the cached answer before handing its stream to the caller's object. On a
// missing or damaged answer it clears that object and resets the stored state. Without a store or
// a tag it returns false and leaves the state alone.
bool Synchronizer::OpenInitialSyncResponse(SyncAnswer &answer)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::OpenInitialSyncResponse";
    answer.Clear();
    const ULONG tag = StoreTag(NamedProps::PR_KORVEX_IS_RESPONSE, PT_BINARY);
    if (!m_pInnerStore || tag == static_cast<ULONG>(MAPI_E_NOT_FOUND)) {
        return false;
    }
    ScopedInterface<IStream> stream;
    STATSTG stat{};
    BYTE head[2] = {};
    BYTE tail[2] = {0xFF, 0xFF};
    ULONG read = 0;
    // The tests run from left to right and each relies on the one before. At least two bytes are
    // needed, because the first two decide the encoding.
    bool usable =
        SUCCEEDED(m_pInnerStore->OpenProperty(tag, &IID_IStream, STGM_READ, 0,
                                              reinterpret_cast<LPUNKNOWN *>(stream.Out()))) &&
        stream && SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart >= 2 &&
        SUCCEEDED(stream->Read(head, 2, &read)) && read == 2;
    const ULONGLONG size = usable ? stat.cbSize.QuadPart : 0;
    // An older release kept the text of its document: UTF-16 with a terminating zero, without a
    // byte-order mark unless the text began with one.
    const bool bom = head[0] == 0xFF && head[1] == 0xFE;
    // Without a mark, UTF-16 is recognized by its first character: a less-than sign followed by a
    // zero byte. In a byte-wise text the second byte would be a character of the document.
    const bool wide = bom || (head[0] == '<' && head[1] == 0);
    if (usable && wide) {
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(size - 2);
        read = 0;
        // A wide text must have an even length and end in a zero character. A copy cut short fails
        // here and isn't resumed. The minimum of 4 also keeps the length computed below from going
        // under zero when a mark is skipped.
        usable = size % 2 == 0 && size >= 4 && SUCCEEDED(stream->Seek(at, STREAM_SEEK_SET, nullptr)) &&
                 SUCCEEDED(stream->Read(tail, 2, &read)) && read == 2 && tail[0] == 0 && tail[1] == 0;
    }
    if (usable) {
        const ULONGLONG skip = bom ? 2 : 0;
        // The terminating zero and a stored mark are left out, and the mark is passed separately,
        // so both wide forms end up alike. Four characters without a mark take 10 bytes: skip 0,
        // length 8. With a mark they take 12: skip 2, length again 8. The other form is taken
        // whole.
        const HRESULT hr = wide ? answer.Adopt(stream.Get(), skip, size - 2 - skip, std::string("\xFF\xFE", 2))
                                : answer.Adopt(stream.Get(), 0, size, std::string());
        usable = SUCCEEDED(hr);
    }
    if (!usable) {
        Error(function, __LINE__)(L"the cached initial sync answer is missing or damaged; the initial sync starts over");
        answer.Clear();
        // Without the reset the status would stay at 1, and each later check would try the same
        // unusable answer again.
        ResetInitialSyncState();
        return false;
    }
    return true;
}

// Caches the answer first and sets the status to started only once the copy is complete. In the
// opposite order a failure in between would leave a status that promises an answer to resume from.
HRESULT Synchronizer::SaveInitialSyncResponse(SyncAnswer &answer)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::SaveInitialSyncResponse";
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    const ULONG stateTag = StoreTag(NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2);
    const ULONG responseTag = StoreTag(NamedProps::PR_KORVEX_IS_RESPONSE, PT_BINARY);
    if (!m_pInnerStore || stateTag == static_cast<ULONG>(MAPI_E_NOT_FOUND)) {
        return E_FAIL;
    }
    // The answer as it was received, copied piece by piece: no text of the whole answer is made.
    ScopedInterface<IStream> from;
    ScopedInterface<IStream> to;
    HRESULT hr = answer.OpenStream(from.Out());
    if (SUCCEEDED(hr)) {
        hr = m_pInnerStore->OpenProperty(responseTag, &IID_IStream, STGM_WRITE, MAPI_CREATE | MAPI_MODIFY,
                                         reinterpret_cast<LPUNKNOWN *>(to.Out()));
    }
    // A success code without a stream is treated as a failure, since both are used below.
    if (SUCCEEDED(hr) && (!from || !to)) {
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        ULARGE_INTEGER none{};
        // Drops the content of an earlier answer, whose tail would otherwise follow a shorter new
        // one.
        to->SetSize(none);
        std::vector<BYTE> piece(kStreamChunk);
        ULONGLONG copied = 0;
        for (;;) {
            ULONG read = 0;
            hr = from->Read(piece.data(), kStreamChunk, &read);
            // A read of 0 bytes is the normal end and leaves hr a success. The check after the
            // loop decides whether the end came too early.
            if (FAILED(hr) || read == 0) {
                break;
            }
            ULONG written = 0;
            if (FAILED(hr = to->Write(piece.data(), read, &written)) || written != read) {
                hr = FAILED(hr) ? hr : STG_E_WRITEFAULT;
                break;
            }
            copied += read;
        }
        if (SUCCEEDED(hr)) {
            // Committed only if the bytes copied match the answer's size. A source that ends early
            // gives STG_E_READFAULT, and the status is then not set.
            hr = copied == answer.Size() ? to->Commit(STGC_DEFAULT) : STG_E_READFAULT;
        }
    }
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not cache the initial sync answer, hr: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    // The property's stream is let go before the store is changed and saved.
    to.Reset();
    SPropValue state{};
    state.ulPropTag = stateTag;
    state.Value.i = kInitialSyncStarted;
    if (FAILED(hr = HrSetOneProp(m_pInnerStore, &state)) || FAILED(hr = SaveStore())) {
        Error(function, __LINE__)(L"could not record the initial sync state, hr: 0x%x", static_cast<unsigned>(hr));
    }
    return hr;
}

// Takes the answer as a document and caches its text as UTF-16, the form that
// OpenInitialSyncResponse recognizes as wide. As in the other overload, the status follows only
// after the answer is written. Failures are logged but not returned.
void Synchronizer::SaveInitialSyncResponse(IXMLDOMDocument2 *response)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::SaveInitialSyncResponse";
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    const ULONG stateTag = StoreTag(NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2);
    const ULONG responseTag = StoreTag(NamedProps::PR_KORVEX_IS_RESPONSE, PT_BINARY);
    if (!response || !m_pInnerStore || stateTag == static_cast<ULONG>(MAPI_E_NOT_FOUND)) {
        return;
    }
    BSTR xml = nullptr;
    if (FAILED(response->get_xml(&xml)) || !xml) {
        Error(function, __LINE__)(L"could not read the initial sync answer");
        return;
    }
    // One character more than the text, for the terminating zero that OpenInitialSyncResponse
    // looks for at the end. A text of 4 characters gives 10 bytes.
    const ULONG size = (SysStringLen(xml) + 1) * sizeof(wchar_t);
    // Written as a stream: an answer of several megabytes is larger than a plain value may be.
    HRESULT hr = WriteStream(m_pInnerStore, responseTag, reinterpret_cast<const BYTE *>(xml), size);
    SysFreeString(xml);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not cache the initial sync answer, hr: 0x%x", static_cast<unsigned>(hr));
        return;
    }
    SPropValue state{};
    state.ulPropTag = stateTag;
    state.Value.i = kInitialSyncStarted;
    if (FAILED(hr = HrSetOneProp(m_pInnerStore, &state)) || FAILED(hr = SaveStore())) {
        Error(function, __LINE__)(L"could not record the initial sync state, hr: 0x%x", static_cast<unsigned>(hr));
    }
}

HRESULT Synchronizer::MarkInitialSyncComplete()
{
    const ULONG stateTag = StoreTag(NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2);
    if (!m_pInnerStore || stateTag == static_cast<ULONG>(MAPI_E_NOT_FOUND)) {
        return E_FAIL;
    }
    SPropValue state{};
    state.ulPropTag = stateTag;
    state.Value.i = kInitialSyncComplete;
    // The status is changed before the cached answer goes. If setting it fails, the method returns
    // with the answer still in place, and the sync can be resumed.
    HRESULT hr = HrSetOneProp(m_pInnerStore, &state);
    if (FAILED(hr)) {
        return hr;
    }
    // The result is ignored: with the status at 2 an answer left behind isn't opened for a resume
    // and only takes up space. One save then covers both changes.
    DeleteStoreProp(NamedProps::PR_KORVEX_IS_RESPONSE, PT_BINARY);
    return SaveStore();
}

// Tries both deletions and the save whatever fails on the way, and returns the first error. Once
// the status is gone, DetectShouldInitialSync asks for a new initial sync.
HRESULT Synchronizer::ResetInitialSyncState()
{
    HRESULT hr = DeleteStoreProp(NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2);
    const HRESULT cached = DeleteStoreProp(NamedProps::PR_KORVEX_IS_RESPONSE, PT_BINARY);
    if (SUCCEEDED(hr)) {
        hr = cached;
    }
    const HRESULT saved = SaveStore();
    return FAILED(hr) ? hr : saved;
}

bool Synchronizer::DetectShouldFixFolderSync() { return ReadStoreFlag(NamedProps::PR_KORVEX_FIX_SERVER_FOLDERS); }
bool Synchronizer::DetectShouldSyncChatFolder() { return ReadStoreFlag(NamedProps::PR_KORVEX_SYNC_CHAT_FOLDER); }
// The photo pass is flagged by the property named for the contacts folder, and
// RemoveShouldSyncContactPhotos deletes the same one. The two must stay paired.
bool Synchronizer::DetectShouldSyncContactPhotos() { return ReadStoreFlag(NamedProps::PR_KORVEX_SYNC_CONTACTS_FOLDER); }
bool Synchronizer::DetectShouldSyncBriefcase() { return ReadStoreFlag(NamedProps::PR_KORVEX_SYNC_BRIEFCASE); }

void Synchronizer::RemoveFixFolderSyncFlag()
{
    // A full folder check includes the briefcase.
    DeleteStoreProp(NamedProps::PR_KORVEX_FIX_SERVER_FOLDERS, PT_BOOLEAN);
    DeleteStoreProp(NamedProps::PR_KORVEX_SYNC_BRIEFCASE, PT_BOOLEAN);
}

void Synchronizer::RemoveShouldSyncChatFolder()
{
    const HRESULT hr = DeleteStoreProp(NamedProps::PR_KORVEX_SYNC_CHAT_FOLDER, PT_BOOLEAN);
    if (FAILED(hr)) {
        Error(L"Korvex::Sync::Synchronizer::RemoveShouldSyncChatFolder", __LINE__)(
            L"could not delete PR_KORVEX_SYNC_CHAT_FOLDER, hr: %x", static_cast<unsigned>(hr));
    }
}

void Synchronizer::RemoveShouldSyncContactPhotos()
{
    const HRESULT hr = DeleteStoreProp(NamedProps::PR_KORVEX_SYNC_CONTACTS_FOLDER, PT_BOOLEAN);
    if (FAILED(hr)) {
        Error(L"Korvex::Sync::Synchronizer::RemoveShouldSyncContactPhotos", __LINE__)(
            L"could not delete PR_KORVEX_SYNC_CONTACTS_FOLDER, hr: %x", static_cast<unsigned>(hr));
    }
}

void Synchronizer::RemoveShouldSyncBriefcase() { DeleteStoreProp(NamedProps::PR_KORVEX_SYNC_BRIEFCASE, PT_BOOLEAN); }

// Records whether the search may be skipped and saves the store at once. Failures are only logged,
// so the caller can't tell whether the flag was kept.
void Synchronizer::SetSkipPendingDownloadsSearch(bool skip)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::SetSkipPendingDownloadsSearch";
    const ULONG tag = StoreTag(NamedProps::PR_KORVEX_SKIP_PENDING_DOWNLOADS_SEARCH, PT_BOOLEAN);
    if (!m_pInnerStore || tag == static_cast<ULONG>(MAPI_E_NOT_FOUND)) {
        return;
    }
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.b = skip ? TRUE : FALSE;
    HRESULT hr = HrSetOneProp(m_pInnerStore, &value);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"SetProps failed : 0x%x", static_cast<unsigned>(hr));
        return;
    }
    if (FAILED(hr = SaveStore())) {
        Error(function, __LINE__)(L"SaveChanges failed : 0x%x", static_cast<unsigned>(hr));
    }
}

// The skip holds only if the flag is set and the profile doesn't download headers first. Otherwise
// the flag is written as false and saved, so a yes from an earlier time doesn't survive a spell
// with headers first. Asking can therefore write to the store.
bool Synchronizer::CanSkipPendingDownloadsSearch()
{
    if (!m_profileParams.bDownloadHeadersFirst && ReadStoreFlag(NamedProps::PR_KORVEX_SKIP_PENDING_DOWNLOADS_SEARCH)) {
        return true;
    }
    SetSkipPendingDownloadsSearch(false);
    return false;
}

// Decides whether to offer compaction and, on the way, brings the stored counters up to date. Each
// call that gets as far as the mapper moves the recorded message count to the present one, so the
// next call measures from there.
bool Synchronizer::DetectShouldCompactKDB()
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::DetectShouldCompactKDB";
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    {
        HKEY key = nullptr;
        DWORD type = 0;
        DWORD enabled = 0;
        DWORD size = sizeof(enabled);
        const bool read = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Korvex", 0, KEY_QUERY_VALUE, &key) ==
                              ERROR_SUCCESS &&
                          RegQueryValueExW(key, L"KDBAutoCompactEnabled", nullptr, &type,
                                           reinterpret_cast<BYTE *>(&enabled), &size) == ERROR_SUCCESS;
        // The key may be open although reading the value failed, so it is closed regardless of the
        // result.
        if (key) {
            RegCloseKey(key);
        }
        // Off unless switched on: a missing key or value, another type or size, or a number other
        // than 1 all end the check before the counters are touched.
        if (!read || type != REG_DWORD || size != sizeof(DWORD) || enabled != 1) {
            return false;
        }
    }
    Util::ScopedInterface<Store::IStoreContext> held = FindContext();
    Store::IStoreContext *context = held.Get();
    if (!context) {
        Error(function, __LINE__)(L"Synchronizer failed to get store context.");
        return false;
    }
    if (!context->IsPrimaryStore()) {
        Comment()(L"no doing auto compact for secondary stores.");
        return false;
    }
    const ULONG deletionsTag = StoreTag(NamedProps::PR_KORVEX_PROP_8728, PT_LONG);
    const ULONG sizeTag = StoreTag(NamedProps::PR_KORVEX_PROP_8727, PT_LONG);
    const ULONG timeTag = StoreTag(NamedProps::PR_KORVEX_LAST_KDB_COMPACT_TIME, PT_SYSTIME);
    SPropValue values[3] = {};
    values[0].ulPropTag = deletionsTag;
    values[1].ulPropTag = sizeTag;
    values[2].ulPropTag = timeTag;
    // Reads the three values in the order deletions, size, time. The indexes used below depend on
    // that order.
    for (SPropValue &value : values) {
        ScopedBuffer<SPropValue> read;
        if (SUCCEEDED(HrGetOneProp(m_pInnerStore, value.ulPropTag, read.Out())) && read &&
            read->ulPropTag == value.ulPropTag) {
            value.Value = read->Value;
            continue;
        }
        // Missing (or of another type): created with 0.
        value.Value = {};
        if (FAILED(HrSetOneProp(m_pInnerStore, &value)) || FAILED(SaveStore())) {
            Error(function, __LINE__)(L"could not create the compaction counters");
            return false;
        }
    }
    ULONG deletions = static_cast<ULONG>(values[0].Value.l);
    const ULONG recorded = static_cast<ULONG>(values[1].Value.l);
    Comment()(L"number of recorded deleted messages is %d ", static_cast<int>(deletions));
    Comment()(L"Last recorded count of mailbox messages is %d ", static_cast<int>(recorded));
    Mapi::IdMapper *mapper = context->GetIdMapper();
    if (!mapper) {
        Error(function, __LINE__)(L"Synchronizer failed to get id mapper.");
        return false;
    }
    const ULONG current = mapper->Size();
    Comment()(L"currently there are %d messages in mailbox", static_cast<int>(current));
    // A drop in the message count is added to the deletions. With 100 on record, 1000 messages
    // last time and 900 now, the total becomes 200. If the count has stayed level or grown,
    // nothing is added.
    if (current < recorded) {
        deletions += recorded - current;
    }
    SPropValue written[2] = {};
    written[0].ulPropTag = deletionsTag;
    written[0].Value.l = static_cast<LONG>(deletions);
    written[1].ulPropTag = sizeTag;
    written[1].Value.l = static_cast<LONG>(current);
    // A failed write is only logged. The decision below uses the numbers already at hand.
    if (FAILED(m_pInnerStore->SetProps(2, written, nullptr)) || FAILED(SaveStore())) {
        Error(function, __LINE__)(L"could not write the compaction counters");
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // Signed, so a recorded time ahead of the clock gives a negative span and no offer.
    const LONGLONG since = static_cast<LONGLONG>(Util::FileTimeToInt64(now)) -
                           static_cast<LONGLONG>(Util::FileTimeToInt64(values[2].Value.ft));
    // The test for 0 must come before the division. With 900 messages and 200 deletions the
    // quotient is 4 and the offer is due. With 1000 and 200 it is exactly 5 and is not. CompactKDB
    // sets the deletions back to 0 after a Yes whose setup succeeds.
    return since > kCompactionInterval && deletions != 0 && current / deletions < kCompactionRatio;
}

}  // namespace Korvex::Sync
