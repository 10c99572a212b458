// Times MIMEToMAPI of messages of 1 and 20 MB, mostly one base64 attachment, into messages of the
// personal-folders store, saved. The baseline of the same run: parsing the text with the MIME
// library plus writing the attachment's bytes through a store stream and saving. Linear work shows
// as a flat time per megabyte; the conversion should stay within three times the baseline.
// Run by hand: kvx-wine convsess_bench.exe
#include "BenchStore.h"
#include "CConverterSession.h"

#include "mimepp/mimepp.h"

#include <mapiutil.h>
#include <mapix.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

using KvxPstBench::ComPtr;

double Seconds(const std::function<void()> &work)
{
    LARGE_INTEGER freq;
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&start);
    work();
    QueryPerformanceCounter(&end);
    return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(freq.QuadPart);
}

std::string Data(size_t bytes)
{
    std::string data(bytes, '\0');
    unsigned x = 1;
    for (char &c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return data;
}

std::string Message(const std::string &data)
{
    const mimepp::String encoded = mimepp::Base64Encoder().encode(mimepp::String(data.data(), data.size()));
    return "From: Alice <alice@example.com>\r\nTo: bob@example.org\r\nSubject: big file\r\n"
           "Content-Type: multipart/mixed; boundary=bench\r\n\r\n--bench\r\nContent-Type: text/plain\r\n\r\n"
           "The file is attached.\r\n--bench\r\nContent-Type: application/octet-stream; name=big.bin\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           std::string(encoded.data(), encoded.length()) + "--bench--\r\n";
}

ComPtr<IMessage> NewMessage(IMAPIFolder *folder)
{
    ComPtr<IMessage> message;
    folder->CreateMessage(nullptr, 0, message.Put());
    return message;
}

double Convert(IMAPIFolder *folder, const std::string &mime)
{
    ComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, stream.Put());
    stream->Write(mime.data(), static_cast<ULONG>(mime.size()), nullptr);
    return Seconds([&] {
        const LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        ComPtr<KvxConvSess::CConverterSession> session(new KvxConvSess::CConverterSession());
        ComPtr<IMessage> message = NewMessage(folder);
        if (session->MIMEToMAPI(stream.Get(), message.Get(), nullptr, 0x22) != S_OK ||
            FAILED(message->SaveChanges(0))) {
            std::printf("conversion failed\n");
        }
    });
}

double Baseline(IMAPIFolder *folder, const std::string &mime, const std::string &data)
{
    return Seconds([&] {
        mimepp::Message parsed;
        parsed.setString(mimepp::String(mime.data(), mime.size()));
        parsed.parse();
        ComPtr<IMessage> message = NewMessage(folder);
        ULONG number = 0;
        ComPtr<IAttach> attach;
        message->CreateAttach(nullptr, 0, &number, attach.Put());
        SPropValue method{};
        method.ulPropTag = PR_ATTACH_METHOD;
        method.Value.l = ATTACH_BY_VALUE;
        attach->SetProps(1, &method, nullptr);
        ComPtr<IStream> stream;
        attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                             reinterpret_cast<LPUNKNOWN *>(stream.Put()));
        for (size_t at = 0; at < data.size(); at += 1 << 20) {
            const size_t n = data.size() - at < (1u << 20) ? data.size() - at : (1u << 20);
            stream->Write(data.data() + at, static_cast<ULONG>(n), nullptr);
        }
        stream->Commit(STGC_DEFAULT);
        stream = ComPtr<IStream>();
        attach->SaveChanges(0);
        attach = ComPtr<IAttach>();
        message->SaveChanges(0);
    });
}

}  // namespace

int wmain()
{
    if (FAILED(MAPIInitialize(nullptr))) {
        return 1;
    }
    int rc = 0;
    {
        KvxPstBench::Scratch scratch(L"convsess-bench");
        KvxPstBench::Logon logon = KvxPstBench::Open(scratch.Dir() / L"bench.kdb");
        ComPtr<IMAPIFolder> folder = logon.store ? KvxPstBench::OpenFolder(logon.store.Get(), PR_IPM_SUBTREE_ENTRYID)
                                                 : ComPtr<IMAPIFolder>();
        if (!folder) {
            std::printf("no store\n");
            rc = 1;
        } else {
            std::printf("%8s %12s %12s %10s %8s\n", "MB", "convert s", "baseline s", "s per MB", "ratio");
            for (size_t mb : {1, 20}) {
                const std::string data = Data(mb << 20);
                const std::string mime = Message(data);
                const double baseline = Baseline(folder.Get(), mime, data);
                const double convert = Convert(folder.Get(), mime);
                std::printf("%8zu %12.3f %12.3f %10.4f %8.2f\n", mb, convert, baseline, convert / mb, convert / baseline);
            }
        }
    }
    MAPIUninitialize();
    return rc;
}
