// MemoryStream: the IStream over memory that other parts of MAPI32 use.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapicode.h>

#include "StreamTestUtil.h"
#include "streams/MemoryStream.h"

namespace {

using KvxMapi::Streams::MemoryStream;
using KvxTest::Bytes;
using KvxTest::ComOwner;
using KvxTest::ReadAll;
using KvxTest::ReadRest;

ComOwner<IStream> New(std::string_view text)
{
    IStream *stream = nullptr;
    std::vector<std::uint8_t> bytes = Bytes(text);
    EXPECT_EQ(S_OK, MemoryStream::Create(bytes, &stream));
    return ComOwner<IStream>(stream);
}

LARGE_INTEGER Offset(LONGLONG value)
{
    LARGE_INTEGER offset{};
    offset.QuadPart = value;
    return offset;
}

TEST(MemoryStream, StartsAtTheBeginningOfItsCopy)
{
    std::vector<std::uint8_t> bytes = Bytes("abc");
    IStream *raw = nullptr;
    ASSERT_EQ(S_OK, MemoryStream::Create(bytes, &raw));
    ComOwner<IStream> stream(raw);
    bytes[0] = 'X';
    EXPECT_EQ(Bytes("abc"), ReadRest(stream.get()));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, MemoryStream::Create(bytes, nullptr));
}

TEST(MemoryStream, WritingPastTheEndFillsTheGapWithZeros)
{
    auto stream = New("ab");
    ASSERT_EQ(S_OK, stream->Seek(Offset(4), STREAM_SEEK_SET, nullptr));
    ULONG written = 0;
    ASSERT_EQ(S_OK, stream->Write("z", 1, &written));
    EXPECT_EQ(1u, written);
    std::vector<std::uint8_t> expected = {'a', 'b', 0, 0, 'z'};
    EXPECT_EQ(expected, ReadAll(stream.get()));
}

TEST(MemoryStream, SeekOriginsAndBounds)
{
    auto stream = New("0123456789");
    ULARGE_INTEGER position{};
    ASSERT_EQ(S_OK, stream->Seek(Offset(-3), STREAM_SEEK_END, &position));
    EXPECT_EQ(7u, position.QuadPart);
    ASSERT_EQ(S_OK, stream->Seek(Offset(-2), STREAM_SEEK_CUR, &position));
    EXPECT_EQ(5u, position.QuadPart);
    EXPECT_EQ(STG_E_INVALIDFUNCTION, stream->Seek(Offset(-6), STREAM_SEEK_CUR, &position));
    EXPECT_EQ(STG_E_INVALIDFUNCTION, stream->Seek(Offset(0), 7, &position));
    EXPECT_EQ(Bytes("56789"), ReadRest(stream.get()));
    char buffer[4];
    ULONG read = 9;
    EXPECT_EQ(S_OK, stream->Read(buffer, sizeof buffer, &read));
    EXPECT_EQ(0u, read) << "reading at the end gives nothing";
}

TEST(MemoryStream, SetSizeTruncatesAndExtends)
{
    auto stream = New("0123456789");
    ULARGE_INTEGER size{};
    size.QuadPart = 3;
    ASSERT_EQ(S_OK, stream->SetSize(size));
    EXPECT_EQ(Bytes("012"), ReadAll(stream.get()));
    size.QuadPart = 5;
    ASSERT_EQ(S_OK, stream->SetSize(size));
    std::vector<std::uint8_t> expected = {'0', '1', '2', 0, 0};
    EXPECT_EQ(expected, ReadAll(stream.get()));
    STATSTG stat{};
    ASSERT_EQ(S_OK, stream->Stat(&stat, STATFLAG_DEFAULT));
    EXPECT_EQ(5u, stat.cbSize.QuadPart);
    EXPECT_EQ(static_cast<DWORD>(STGTY_STREAM), stat.type);
    EXPECT_EQ(nullptr, stat.pwcsName);
}

TEST(MemoryStream, ClonesShareTheBytesButNotThePosition)
{
    auto stream = New("hello");
    ASSERT_EQ(S_OK, stream->Seek(Offset(1), STREAM_SEEK_SET, nullptr));
    IStream *raw = nullptr;
    ASSERT_EQ(S_OK, stream->Clone(&raw));
    ComOwner<IStream> clone(raw);
    ASSERT_EQ(S_OK, clone->Write("E", 1, nullptr));
    EXPECT_EQ(Bytes("Ello"), ReadRest(stream.get()));
    EXPECT_EQ(Bytes("llo"), ReadRest(clone.get()));
}

TEST(MemoryStream, AnswersStreamInterfacesOnly)
{
    auto stream = New("");
    for (const IID *iid : {&IID_IUnknown, &IID_IStream, &IID_ISequentialStream}) {
        IUnknown *unknown = nullptr;
        ASSERT_EQ(S_OK, stream->QueryInterface(*iid, reinterpret_cast<void **>(&unknown)));
        unknown->Release();
    }
    void *other = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, stream->QueryInterface(IID_IStorage, &other));
    EXPECT_EQ(nullptr, other);
    ULARGE_INTEGER zero{};
    EXPECT_EQ(STG_E_INVALIDFUNCTION, stream->LockRegion(zero, zero, LOCK_WRITE));
}

}  // namespace
