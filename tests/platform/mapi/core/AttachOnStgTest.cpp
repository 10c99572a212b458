// Attachments of a message on storage opened as properties: PR_ATTACH_DATA_BIN as a stream and
// PR_ATTACH_DATA_OBJ as an embedded message, kept through SaveChanges, reopening and CopyTo.
#include <gtest/gtest.h>

#include <imessage.h>
#include <mapitags.h>
#include <mapiutil.h>

#include "ComOwner.h"
#include "TempDir.h"
#include "common/ComPtr.h"

#include <string>
#include <vector>

namespace AttachOnStgTest {

using KvxPlatform::ComPtr;

class AttachOnStg : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &m_session)); }
    void TearDown() override { CloseIMsgSession(m_session); }

    ComPtr<IMessage> Open(const wchar_t *name, bool create)
    {
        const std::wstring path = (m_dir / name).wstring();
        IStorage *stg = nullptr;
        const DWORD mode = STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
        EXPECT_EQ(S_OK, create ? StgCreateDocfile(path.c_str(), mode | STGM_CREATE, 0, &stg)
                               : StgOpenStorage(path.c_str(), nullptr, mode, nullptr, 0, &stg));
        LPMESSAGE msg = nullptr;
        EXPECT_EQ(S_OK, OpenIMsgOnIStg(m_session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                                       MAPIGetDefaultMalloc(), nullptr, stg, nullptr, 0, MAPI_UNICODE, &msg));
        stg->Release();
        return ComPtr<IMessage>(msg);
    }

    static void SetSubject(IMessage *msg, const wchar_t *subject)
    {
        SPropValue v{};
        v.ulPropTag = PR_SUBJECT_W;
        v.Value.lpszW = const_cast<wchar_t *>(subject);
        ASSERT_EQ(S_OK, HrSetOneProp(msg, &v));
    }

    static std::wstring Subject(IMessage *msg)
    {
        LPSPropValue v = nullptr;
        if (FAILED(HrGetOneProp(msg, PR_SUBJECT_W, &v))) {
            return L"<none>";
        }
        std::wstring out = v->Value.lpszW;
        MAPIFreeBuffer(v);
        return out;
    }

    // Writes bytes into the attachment's data through its stream, committed.
    static void WriteData(IAttach *attach, const std::vector<BYTE> &bytes)
    {
        ComPtr<IStream> stream;
        ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY,
                                             reinterpret_cast<LPUNKNOWN *>(stream.Put())));
        const size_t chunk = 1 << 20;
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            const ULONG n = static_cast<ULONG>(std::min(chunk, bytes.size() - at));
            ULONG written = 0;
            ASSERT_EQ(S_OK, stream->Write(bytes.data() + at, n, &written));
            ASSERT_EQ(n, written);
        }
        ASSERT_EQ(S_OK, stream->Commit(STGC_DEFAULT));
    }

    static std::vector<BYTE> ReadData(IAttach *attach)
    {
        ComPtr<IStream> stream;
        EXPECT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_READ, 0,
                                             reinterpret_cast<LPUNKNOWN *>(stream.Put())));
        std::vector<BYTE> out;
        if (!stream) {
            return out;
        }
        BYTE buffer[65536];
        ULONG read = 0;
        while (SUCCEEDED(stream->Read(buffer, sizeof(buffer), &read)) && read > 0) {
            out.insert(out.end(), buffer, buffer + read);
        }
        return out;
    }

    static ComPtr<IAttach> NewAttach(IMessage *msg)
    {
        ULONG num = 0;
        ComPtr<IAttach> attach;
        EXPECT_EQ(S_OK, msg->CreateAttach(nullptr, 0, &num, attach.Put()));
        return attach;
    }

    static ComPtr<IAttach> FirstAttach(IMessage *msg)
    {
        ComPtr<IMAPITable> table;
        EXPECT_EQ(S_OK, msg->GetAttachmentTable(0, table.Put()));
        SizedSPropTagArray(1, cols) = {1, {PR_ATTACH_NUM}};
        LPSRowSet rows = nullptr;
        EXPECT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows));
        ComPtr<IAttach> attach;
        if (rows && rows->cRows == 1) {
            EXPECT_EQ(S_OK, msg->OpenAttach(rows->aRow[0].lpProps[0].Value.ul, nullptr, MAPI_MODIFY, attach.Put()));
        } else {
            ADD_FAILURE() << "expected one attachment";
        }
        FreeProws(rows);
        return attach;
    }

    static ComPtr<IMessage> Embedded(IAttach *attach, ULONG flags, HRESULT expected = S_OK)
    {
        ComPtr<IMessage> msg;
        EXPECT_EQ(expected, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, flags,
                                                 reinterpret_cast<LPUNKNOWN *>(msg.Put())));
        return msg;
    }

    LPMSGSESS m_session = nullptr;
    Korvex::Test::TempDir m_dir;
};

TEST_F(AttachOnStg, DataStreamsOfZeroAndFiftyMegabytesSurviveReopening)
{
    std::vector<BYTE> large(50u << 20);
    for (size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<BYTE>(i * 131 + (i >> 16));
    }
    std::vector<BYTE> empty;
    for (const std::vector<BYTE> *bytes : {&large, &empty}) {
        const std::vector<BYTE> &data = *bytes;
        {
            ComPtr<IMessage> msg = Open(L"data.msg", true);
            ComPtr<IAttach> attach = NewAttach(msg.Get());
            WriteData(attach.Get(), data);
            ASSERT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
            ASSERT_EQ(S_OK, msg->SaveChanges(KEEP_OPEN_READWRITE));
        }
        ComPtr<IMessage> back = Open(L"data.msg", false);
        ComPtr<IAttach> attach = FirstAttach(back.Get());
        ASSERT_TRUE(attach);
        const std::vector<BYTE> read = ReadData(attach.Get());
        EXPECT_EQ(data.size(), read.size());
        EXPECT_TRUE(read == data);
    }
}

TEST_F(AttachOnStg, StreamWritesNothingUntilCommitted)
{
    ComPtr<IMessage> msg = Open(L"commit.msg", true);
    ComPtr<IAttach> attach = NewAttach(msg.Get());
    WriteData(attach.Get(), {1, 2, 3});
    {
        ComPtr<IStream> stream;
        ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_READWRITE, MAPI_MODIFY,
                                             reinterpret_cast<LPUNKNOWN *>(stream.Put())));
        ULONG written = 0;
        ASSERT_EQ(S_OK, stream->Write("xyz!", 4, &written));  // overwrites and extends, never committed
    }
    EXPECT_EQ((std::vector<BYTE>{1, 2, 3}), ReadData(attach.Get()));
}

TEST_F(AttachOnStg, OpenPropertyRefusesWhatItCannotGive)
{
    ComPtr<IMessage> msg = Open(L"bad.msg", true);
    ComPtr<IAttach> attach = NewAttach(msg.Get());
    ComPtr<IUnknown> out;
    EXPECT_EQ(MAPI_E_NOT_FOUND, attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_READ, 0,
                                                     reinterpret_cast<LPUNKNOWN *>(out.Put())));
    Embedded(attach.Get(), 0, MAPI_E_NOT_FOUND);
    EXPECT_EQ(MAPI_E_NO_SUPPORT, attach->OpenProperty(PR_DISPLAY_NAME_W, &IID_IStream, STGM_READ, 0,
                                                      reinterpret_cast<LPUNKNOWN *>(out.Put())));
    EXPECT_EQ(MAPI_E_INTERFACE_NOT_SUPPORTED, attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IMAPITable, 0, 0,
                                                                   reinterpret_cast<LPUNKNOWN *>(out.Put())));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, nullptr));
    EXPECT_EQ(MAPI_E_UNKNOWN_FLAGS, attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0x40000000,
                                                         reinterpret_cast<LPUNKNOWN *>(out.Put())));
}

// Ten messages, each embedded in the one before, each with its own subject and a small file.
TEST_F(AttachOnStg, NestedEmbeddedMessagesTenDeepSurviveReopeningAndCopyTo)
{
    constexpr int kDepth = 10;
    {
        ComPtr<IMessage> top = Open(L"nested.msg", true);
        std::vector<ComPtr<IMessage>> chain{top};
        std::vector<ComPtr<IAttach>> attaches;
        for (int level = 0; level < kDepth; ++level) {
            IMessage *msg = chain.back().Get();
            SetSubject(msg, (L"level " + std::to_wstring(level)).c_str());
            ComPtr<IAttach> file = NewAttach(msg);
            WriteData(file.Get(), std::vector<BYTE>(static_cast<size_t>(level + 1), static_cast<BYTE>('a' + level)));
            ASSERT_EQ(S_OK, file->SaveChanges(KEEP_OPEN_READWRITE));
            if (level + 1 < kDepth) {
                ComPtr<IAttach> holder = NewAttach(msg);
                SPropValue method{};
                method.ulPropTag = PR_ATTACH_METHOD;
                method.Value.l = ATTACH_EMBEDDED_MSG;
                ASSERT_EQ(S_OK, HrSetOneProp(holder.Get(), &method));
                chain.push_back(Embedded(holder.Get(), MAPI_CREATE | MAPI_MODIFY));
                attaches.push_back(holder);
            }
        }
        // Saved from the innermost out, as a client does.
        for (size_t i = chain.size(); i-- > 0;) {
            ASSERT_EQ(S_OK, chain[i]->SaveChanges(KEEP_OPEN_READWRITE)) << i;
            if (i > 0) {
                ASSERT_EQ(S_OK, attaches[i - 1]->SaveChanges(KEEP_OPEN_READWRITE));
            }
        }
    }
    auto expectChain = [&](IMessage *top) {
        ComPtr<IMessage> msg = ComPtr<IMessage>::Share(top);
        for (int level = 0; level < kDepth; ++level) {
            ASSERT_EQ(L"level " + std::to_wstring(level), Subject(msg.Get()));
            ComPtr<IMAPITable> table;
            ASSERT_EQ(S_OK, msg->GetAttachmentTable(0, table.Put()));
            SizedSPropTagArray(2, cols) = {2, {PR_ATTACH_NUM, PR_ATTACH_METHOD}};
            LPSRowSet rows = nullptr;
            ASSERT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows));
            ASSERT_EQ(level + 1 < kDepth ? 2u : 1u, rows->cRows);
            ComPtr<IMessage> next;
            for (ULONG r = 0; r < rows->cRows; ++r) {
                ComPtr<IAttach> attach;
                ASSERT_EQ(S_OK, msg->OpenAttach(rows->aRow[r].lpProps[0].Value.ul, nullptr, 0, attach.Put()));
                if (PROP_TYPE(rows->aRow[r].lpProps[1].ulPropTag) == PT_LONG &&
                    rows->aRow[r].lpProps[1].Value.l == ATTACH_EMBEDDED_MSG) {
                    next = Embedded(attach.Get(), 0);
                } else {
                    EXPECT_EQ(std::vector<BYTE>(static_cast<size_t>(level + 1), static_cast<BYTE>('a' + level)),
                              ReadData(attach.Get()));
                }
            }
            FreeProws(rows);
            if (level + 1 < kDepth) {
                ASSERT_TRUE(next) << level;
            }
            msg = next;
        }
    };
    ComPtr<IMessage> back = Open(L"nested.msg", false);
    expectChain(back.Get());
    // CopyTo into another message on storage takes the whole chain along.
    {
        ComPtr<IMessage> copy = Open(L"copy.msg", true);
        ASSERT_EQ(S_OK, back->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, copy.Get(), 0, nullptr));
        ASSERT_EQ(S_OK, copy->SaveChanges(0));
    }
    ComPtr<IMessage> copied = Open(L"copy.msg", false);
    expectChain(copied.Get());
}

TEST_F(AttachOnStg, CreatingTheEmbeddedMessageAgainReplacesIt)
{
    ComPtr<IMessage> msg = Open(L"replace.msg", true);
    ComPtr<IAttach> attach = NewAttach(msg.Get());
    ComPtr<IMessage> first = Embedded(attach.Get(), MAPI_CREATE | MAPI_MODIFY);
    SetSubject(first.Get(), L"first");
    ASSERT_EQ(S_OK, first->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_EQ(L"first", Subject(Embedded(attach.Get(), 0).Get()));
    ComPtr<IMessage> second = Embedded(attach.Get(), MAPI_CREATE | MAPI_MODIFY);
    EXPECT_EQ(L"<none>", Subject(second.Get()));
    EXPECT_EQ(L"<none>", Subject(Embedded(attach.Get(), 0).Get()));
}

}  // namespace AttachOnStgTest
