// Times MAPIToMIMEStm of store messages whose attachment holds 1 and 20 MB. The baseline of the
// same run: reading the attachment stream and base64-encoding the same bytes with the MIME library.
// Linear work shows as a flat time per megabyte; the conversion should stay within three times
// the baseline. Run by hand: kvx-wine mapitomime_bench.exe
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

ComPtr<IMessage> BigMessage(IMAPIFolder *folder, size_t bytes)
{
    ComPtr<IMessage> message;
    folder->CreateMessage(nullptr, 0, message.Put());
    SPropValue body{};
    body.ulPropTag = PR_BODY_W;
    body.Value.lpszW = const_cast<wchar_t *>(L"The file is attached.");
    message->SetProps(1, &body, nullptr);
    ULONG number = 0;
    ComPtr<IAttach> attach;
    message->CreateAttach(nullptr, 0, &number, attach.Put());
    SPropValue props[2] = {};
    props[0].ulPropTag = PR_ATTACH_METHOD;
    props[0].Value.l = ATTACH_BY_VALUE;
    props[1].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
    props[1].Value.lpszW = const_cast<wchar_t *>(L"big.bin");
    attach->SetProps(2, props, nullptr);
    ComPtr<IStream> stream;
    attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                         reinterpret_cast<LPUNKNOWN *>(stream.Put()));
    std::string slice(1 << 20, '\0');
    unsigned x = 1;
    for (size_t at = 0; at < bytes; at += slice.size()) {
        for (char &c : slice) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 23);
        }
        stream->Write(slice.data(), static_cast<ULONG>(slice.size()), nullptr);
    }
    stream->Commit(STGC_DEFAULT);
    stream = ComPtr<IStream>();
    attach->SaveChanges(0);
    attach = ComPtr<IAttach>();
    message->SaveChanges(KEEP_OPEN_READWRITE);
    return message;
}

ComPtr<IStream> AttachmentData(IMessage *message)
{
    ComPtr<IAttach> attach;
    message->OpenAttach(0, nullptr, 0, attach.Put());
    ComPtr<IStream> data;
    if (attach) {
        attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN *>(data.Put()));
    }
    return data;
}

// A memory stream with room for the whole text, so that neither run pays for its growth.
ComPtr<IStream> Output(IMessage *message)
{
    ComPtr<IStream> out;
    CreateStreamOnHGlobal(nullptr, TRUE, out.Put());
    STATSTG stat{};
    ComPtr<IStream> data = AttachmentData(message);
    if (data && SUCCEEDED(data->Stat(&stat, STATFLAG_NONAME))) {
        ULARGE_INTEGER size;
        size.QuadPart = stat.cbSize.QuadPart / 3 * 4 + stat.cbSize.QuadPart / 20 + 65536;
        out->SetSize(size);
    }
    return out;
}

double Convert(IMessage *message)
{
    ComPtr<IStream> out = Output(message);
    return Seconds([&] {
        ComPtr<KvxConvSess::CConverterSession> session(new KvxConvSess::CConverterSession());
        const HRESULT hr = session->MAPIToMIMEStm(message, out.Get(), 0x4020);
        if (FAILED(hr)) {
            std::printf("conversion failed: 0x%08lX\n", static_cast<unsigned long>(hr));
        }
    });
}

double Baseline(IMessage *message)
{
    ComPtr<IStream> out = Output(message);
    return Seconds([&] {
        ComPtr<IStream> data = AttachmentData(message);
        const mimepp::Base64Encoder encoder;
        std::string slice(57 * 18396, '\0');
        ULONG read = 0;
        while (data && SUCCEEDED(data->Read(slice.data(), static_cast<ULONG>(slice.size()), &read)) && read > 0) {
            const mimepp::String encoded = encoder.encode(mimepp::String(slice.data(), read));
            out->Write(encoded.data(), static_cast<ULONG>(encoded.length()), nullptr);
        }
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
        KvxPstBench::Scratch scratch(L"mapitomime-bench");
        KvxPstBench::Logon logon = KvxPstBench::Open(scratch.Dir() / L"bench.kdb");
        ComPtr<IMAPIFolder> folder = logon.store ? KvxPstBench::OpenFolder(logon.store.Get(), PR_IPM_SUBTREE_ENTRYID)
                                                 : ComPtr<IMAPIFolder>();
        if (!folder) {
            std::printf("no store\n");
            rc = 1;
        } else {
            std::printf("%8s %12s %12s %10s %8s\n", "MB", "convert s", "baseline s", "s per MB", "ratio");
            for (size_t mb : {1, 20}) {
                ComPtr<IMessage> message = BigMessage(folder.Get(), mb << 20);
                const double baseline = Baseline(message.Get());
                const double convert = Convert(message.Get());
                std::printf("%8zu %12.3f %12.3f %10.4f %8.2f\n", mb, convert, baseline, convert / mb, convert / baseline);
            }
        }
    }
    MAPIUninitialize();
    return rc;
}
