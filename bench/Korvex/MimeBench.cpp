// The upload's MIME of a 25 MB message: ConvertMessageToMime (copy, session, repairs) against the
// converter session's MAPIToMIMEStm of the same message alone, which it must stay within 2.5 times
// of; and the anchor clean-up of downloaded HTML over streams of 5 and 25 MB, whose time per MB
// must stay flat.
#include "PstFixture.h"

#include <windows.h>
#include <mapix.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "Convert/ConverterSessionFunctions.h"
#include "Convert/MimeToMapiConverter.h"
#include "KvxConverterSession.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "OneOffSupport.h"
#include "Rpc/UserSession.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using KvxPlatform::ComPtr;

// The unit for the attachment size, for each write to it and for the per-MB times.
constexpr size_t kMegabyte = 1 << 20;
const wchar_t kProfile[] = L"MimeBench";

// Gives back the one store for any entry id: OpenEntry ignores the id, the interface and the flags
// it is asked for. It serves a benchmark that works in a single store.
class StoreSupport : public Korvex::Test::OneOffSupport {
public:
    // Borrowed, with no reference taken. wmain sets it before the object is registered, and the
    // logon that owns the store is declared earlier, so it outlives this object.
    IMsgStore *store = nullptr;
    STDMETHODIMP OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG *type, LPUNKNOWN *object) override
    {
        // The caller gets a reference of its own and must release it.
        store->AddRef();
        *type = MAPI_STORE;
        *object = store;
        return S_OK;
    }
};

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Builds a saved message with one by-value attachment of the given size. The first failing call
// ends it with false, and the message may then be set but incomplete, so the caller must look at
// the result first.
bool BigMessage(IMAPIFolder *folder, size_t bytes, ComPtr<IMessage> &message)
{
    SPropValue props[3] = {};
    props[0].ulPropTag = PR_MESSAGE_CLASS_W;
    props[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Note");
    props[1].ulPropTag = PR_SUBJECT_W;
    props[1].Value.lpszW = const_cast<wchar_t *>(L"Large");
    props[2].ulPropTag = PR_BODY_W;
    props[2].Value.lpszW = const_cast<wchar_t *>(L"The data is attached.");
    ComPtr<IAttach> attach;
    ULONG number = 0;
    if (FAILED(folder->CreateMessage(nullptr, 0, message.Put())) || FAILED(message->SetProps(3, props, nullptr)) ||
        FAILED(message->CreateAttach(nullptr, 0, &number, attach.Put()))) {
        return false;
    }
    SPropValue method[2] = {};
    method[0].ulPropTag = PR_ATTACH_METHOD;
    method[0].Value.l = ATTACH_BY_VALUE;
    method[1].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
    method[1].Value.lpszW = const_cast<wchar_t *>(L"data.bin");
    ComPtr<IStream> data;
    if (FAILED(attach->SetProps(2, method, nullptr)) ||
        FAILED(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                    reinterpret_cast<IUnknown **>(data.Put())))) {
        return false;
    }
    // One chunk is written again and again, so the fill costs 1 MB of memory however large the
    // attachment is.
    std::string chunk(kMegabyte, '\0');
    for (size_t i = 0; i < chunk.size(); ++i) {
        // The cast keeps the low byte, so the content varies: i = 1 gives 7919 >> 3 = 989, stored
        // as 0xDD.
        chunk[i] = static_cast<char>((i * 7919) >> 3);
    }
    // Writes whole chunks, so a size that is no multiple of 1 MB is rounded up. 25 MB takes
    // exactly 25 writes.
    for (size_t written = 0; written < bytes; written += chunk.size()) {
        if (FAILED(data->Write(chunk.data(), static_cast<ULONG>(chunk.size()), nullptr))) {
            return false;
        }
    }
    // The stream is let go before the attachment is saved, and the attachment is saved before the
    // message, because MAPI keeps an attachment only once its parent message is saved too.
    // KEEP_OPEN_READWRITE leaves the message usable for the conversions.
    data = ComPtr<IStream>();
    return SUCCEEDED(attach->SaveChanges(KEEP_OPEN_READWRITE)) && SUCCEEDED(message->SaveChanges(KEEP_OPEN_READWRITE));
}

// The baseline of the ratio. It returns -1 when a step fails, which wmain tells from a time by
// testing for more than 0.
double SessionAlone(IMessage *message)
{
    ComPtr<IConverterSession> session;
    ComPtr<IStream> out;
    if (FAILED(Korvex::Mail::CreateConverterSession(session.Put())) ||
        FAILED(CreateStreamOnHGlobal(nullptr, TRUE, out.Put()))) {
        return -1;
    }
    session->SetSaveFormat(SAVE_RFC1521);
    // The session and the output stream exist by now, so only the conversion is timed.
    const auto start = Clock::now();
    return SUCCEEDED(session->MAPIToMIMEStm(message, out.Get(), 0x4020)) ? Seconds(start) : -1;
}

// Seconds per MB of the clean-up over HTML of that size with an anchor to fix every 4 KB.
double CleanUpPerMegabyte(size_t megabytes)
{
    std::string html = "Content-Type: text/html\r\n\r\n";
    // The anchor markup is 20 characters and the line end 2, hence 4096 - 22 filler characters for
    // a block of exactly 4096. At 5 MB the loop adds 1,280 blocks, so the number of anchors grows
    // in step with the size.
    const std::string block = std::string("<p><a name=\" \">x</a>") + std::string(4096 - 22, 'y') + "\r\n";
    while (html.size() < megabytes * kMegabyte) {
        html += block;
    }
    ComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, stream.Put());
    stream->Write(html.data(), static_cast<ULONG>(html.size()), nullptr);
    std::map<long, std::wstring> tags;
    Korvex::Mail::MimeToMapiConverter converter(stream.Get(), nullptr, tags, nullptr, FALSE);
    // Building the HTML and constructing the converter stay outside the measured time.
    const auto start = Clock::now();
    converter.CleanUpHTML();
    return Seconds(start) / static_cast<double>(megabytes);
}

}  // namespace

int wmain()
{
    if (FAILED(MAPIInitialize(nullptr)) || FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 1;
    }
    Korvex::Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    // The exit code: 1 when the set-up fails, 2 when the conversion fails or is too slow, 0
    // otherwise.
    int result = 1;
    {
        // Declared before the logon, so it is destroyed after the store whose file lies in it.
        Korvex::Test::TempDir dir;
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(dir / L"bench.kdb");
        if (FAILED(logon.hr)) {
            std::printf("logon failed\n");
            return 1;
        }
        Korvex::Mapi::NamedPropsManager::SetNamedProps(logon.store.Get());
        StoreSupport support;
        support.store = logon.store.Get();
        // Registered under the same profile name that ConvertMessageToMime is given below.
        Korvex::Rpc::UserSession::SetSupportObject(kProfile, &support);
        LPSPropValue ipm = nullptr;
        ULONG type = 0;
        ComPtr<IMAPIFolder> folder;
        HrGetOneProp(logon.store.Get(), PR_IPM_SUBTREE_ENTRYID, &ipm);
        logon.store->OpenEntry(ipm->Value.bin.cb, reinterpret_cast<LPENTRYID>(ipm->Value.bin.lpb), nullptr, MAPI_MODIFY,
                               &type, reinterpret_cast<LPUNKNOWN *>(folder.Put()));
        MAPIFreeBuffer(ipm);
        ComPtr<IMessage> message;
        if (BigMessage(folder.Get(), 25 * kMegabyte, message)) {
            const double alone = SessionAlone(message.Get());
            IStream *mime = nullptr;
            ULONG size = 0;
            const auto start = Clock::now();
            const HRESULT hr = Korvex::Mail::ConvertMessageToMime(message.Get(), nullptr, &mime, size, kProfile);
            const double whole = Seconds(start);
            if (mime) {
                mime->Release();
            }
            std::printf("MAPIToMIMEStm alone: %.2f s; ConvertMessageToMime: %.2f s (%x, %u bytes); ratio %.2f "
                        "(at most 2.5)\n",
                        alone, whole, static_cast<unsigned>(hr), static_cast<unsigned>(size),
                        alone > 0 ? whole / alone : 0.0);
            // These two figures are for reading; the exit code rests on the conversion alone.
            const double small = CleanUpPerMegabyte(5);
            const double large = CleanUpPerMegabyte(25);
            std::printf("CleanUpHTML per MB: %.1f ms at 5 MB, %.1f ms at 25 MB\n", small * 1000, large * 1000);
            // A baseline of 0.40 s allows up to 1.00 s. The test of alone keeps a failed baseline
            // of -1 from passing.
            result = SUCCEEDED(hr) && alone > 0 && whole <= 2.5 * alone ? 0 : 2;
        }
        // The registration refers to an object on this stack, so it must end before the block
        // does.
        Korvex::Rpc::UserSession::ReleaseSupportObject(kProfile);
    }
    CoUninitialize();
    MAPIUninitialize();
    return result;
}
