// OpenStreamOnFile: file streams by name (ANSI), temporary files with unique names that go away on
// release, and the errors for missing files and bad arguments.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include <filesystem>
#include <string>

#include "StreamTestUtil.h"
#include "TempDir.h"

namespace {

using KvxTest::Bytes;
using KvxTest::ComOwner;
using KvxTest::ReadAll;
namespace fs = std::filesystem;

// The names are ANSI whatever TCHAR is.
LPTSTR Ansi(const std::string &text)
{
    return reinterpret_cast<LPTSTR>(const_cast<char *>(text.c_str()));
}

ComOwner<IStream> Open(ULONG flags, const std::string *name, const std::string *prefix, HRESULT expected = S_OK)
{
    IStream *stream = reinterpret_cast<IStream *>(1);
    EXPECT_EQ(expected, OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, flags,
                                         name ? Ansi(*name) : nullptr, prefix ? Ansi(*prefix) : nullptr,
                                         &stream));
    if (FAILED(expected)) {
        EXPECT_EQ(nullptr, stream);
        return nullptr;
    }
    return ComOwner<IStream>(stream);
}

fs::path NameOf(IStream *stream)
{
    STATSTG stat{};
    EXPECT_EQ(S_OK, stream->Stat(&stat, STATFLAG_DEFAULT));
    fs::path path = stat.pwcsName ? stat.pwcsName : L"";
    CoTaskMemFree(stat.pwcsName);
    return path;
}

void Write(IStream *stream, std::string_view text)
{
    ULONG written = 0;
    ASSERT_EQ(S_OK, stream->Write(text.data(), static_cast<ULONG>(text.size()), &written));
    ASSERT_EQ(text.size(), written);
}

constexpr ULONG kTemporary = SOF_UNIQUEFILENAME | STGM_DELETEONRELEASE | STGM_CREATE | STGM_READWRITE;

TEST(OpenStreamOnFile, TemporaryFileInTheTempFolderGoesAwayOnRelease)
{
    std::string prefix = "kvx";
    auto stream = Open(kTemporary, nullptr, &prefix);
    ASSERT_TRUE(stream);
    fs::path path = NameOf(stream.get());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(0u, path.filename().wstring().find(L"kvx"));
    // (the temp path ends in a separator, which the C runtime's stat refuses)
    EXPECT_TRUE(fs::equivalent(fs::temp_directory_path() / ".", path.parent_path())) << path;

    Write(stream.get(), "large answer");
    EXPECT_EQ(Bytes("large answer"), ReadAll(stream.get()));
    stream.reset();
    EXPECT_FALSE(fs::exists(path));
}

TEST(OpenStreamOnFile, UniqueNamesInAGivenFolder)
{
    Korvex::Test::TempDir dir;
    std::string folder = dir.Path().string();
    std::string prefix = "kvx";
    auto first = Open(kTemporary, &folder, &prefix);
    auto second = Open(kTemporary, &folder, &prefix);
    ASSERT_TRUE(first && second);
    EXPECT_NE(NameOf(first.get()), NameOf(second.get()));
    EXPECT_TRUE(fs::equivalent(dir.Path(), NameOf(first.get()).parent_path()));
}

TEST(OpenStreamOnFile, WithoutDeleteOnReleaseTheFileStays)
{
    Korvex::Test::TempDir dir;
    std::string folder = dir.Path().string();
    auto stream = Open(SOF_UNIQUEFILENAME | STGM_CREATE | STGM_READWRITE, &folder, nullptr);
    ASSERT_TRUE(stream);
    fs::path path = NameOf(stream.get());
    Write(stream.get(), "kept");
    stream.reset();
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(4u, fs::file_size(path));
}

TEST(OpenStreamOnFile, CreateByNameThenReadBack)
{
    Korvex::Test::TempDir dir;
    std::string name = (dir / "body.txt").string();
    {
        auto created = Open(STGM_CREATE | STGM_READWRITE, &name, nullptr);
        ASSERT_TRUE(created);
        Write(created.get(), "first content that is long");
    }
    {
        auto recreated = Open(STGM_CREATE | STGM_WRITE, &name, nullptr);  // STGM_CREATE truncates
        ASSERT_TRUE(recreated);
        Write(recreated.get(), "second");
    }
    auto reader = Open(STGM_READ, &name, nullptr);
    ASSERT_TRUE(reader);
    EXPECT_EQ(Bytes("second"), ReadAll(reader.get()));
    ULONG written = 9;
    EXPECT_EQ(STG_E_ACCESSDENIED, reader->Write("x", 1, &written));
    EXPECT_EQ(0u, written);
    STATSTG stat{};
    ASSERT_EQ(S_OK, reader->Stat(&stat, STATFLAG_NONAME));
    EXPECT_EQ(6u, stat.cbSize.QuadPart);
    EXPECT_EQ(nullptr, stat.pwcsName);
}

TEST(OpenStreamOnFile, SeekSetSizeAndCopyTo)
{
    std::string prefix = "kvx";
    auto stream = Open(kTemporary, nullptr, &prefix);
    ASSERT_TRUE(stream);
    Write(stream.get(), "0123456789");
    LARGE_INTEGER move{};
    move.QuadPart = -4;
    ULARGE_INTEGER position{};
    ASSERT_EQ(S_OK, stream->Seek(move, STREAM_SEEK_END, &position));
    EXPECT_EQ(6u, position.QuadPart);
    ULARGE_INTEGER size{};
    size.QuadPart = 8;
    ASSERT_EQ(S_OK, stream->SetSize(size));

    auto target = KvxTest::HGlobalStream({});
    ULARGE_INTEGER all{};
    all.QuadPart = ~0ull;
    ULARGE_INTEGER read{}, written{};
    ASSERT_EQ(S_OK, stream->CopyTo(target.get(), all, &read, &written));
    EXPECT_EQ(2u, read.QuadPart);
    EXPECT_EQ(2u, written.QuadPart);
    EXPECT_EQ(Bytes("67"), ReadAll(target.get()));
    EXPECT_EQ(Bytes("01234567"), ReadAll(stream.get()));
}

TEST(OpenStreamOnFile, MissingFileIsNotFound)
{
    Korvex::Test::TempDir dir;
    std::string name = (dir / "missing.txt").string();
    Open(STGM_READ, &name, nullptr, MAPI_E_NOT_FOUND);
    std::string folder = (dir / "no such folder").string();
    Open(kTemporary, &folder, nullptr, MAPI_E_NOT_FOUND);
}

TEST(OpenStreamOnFile, FileOpenedExclusivelyElsewhereIsNoAccess)
{
    Korvex::Test::TempDir dir;
    std::string name = (dir / "locked.txt").string();
    auto first = Open(STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &name, nullptr);
    ASSERT_TRUE(first);
    Open(STGM_READ, &name, nullptr, MAPI_E_NO_ACCESS);
}

struct BadArguments {
    const char *name;
    ULONG flags;
    bool withName;
    HRESULT expected;
};

class OpenStreamOnFileRefuses : public testing::TestWithParam<BadArguments> {};

TEST_P(OpenStreamOnFileRefuses, WithTheDocumentedError)
{
    Korvex::Test::TempDir dir;
    std::string name = (dir / "x.txt").string();
    Open(GetParam().flags, GetParam().withName ? &name : nullptr, nullptr, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenStreamOnFileRefuses,
    testing::Values(BadArguments{"NoNameWithoutUniqueFlag", STGM_CREATE | STGM_READWRITE, false, MAPI_E_INVALID_PARAMETER},
                    BadArguments{"UnknownFlag", STGM_CREATE | STGM_READWRITE | STGM_TRANSACTED, true, MAPI_E_UNKNOWN_FLAGS},
                    BadArguments{"WriteAndReadWriteTogether", STGM_CREATE | STGM_WRITE | STGM_READWRITE, true,
                                 MAPI_E_UNKNOWN_FLAGS}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(OpenStreamOnFile, NullPointersAreInvalidParameters)
{
    std::string prefix = "kvx";
    IStream *stream = reinterpret_cast<IStream *>(1);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, kTemporary, nullptr,
                                                         Ansi(prefix), nullptr));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER,
              OpenStreamOnFile(nullptr, MAPIFreeBuffer, kTemporary, nullptr, Ansi(prefix), &stream));
    EXPECT_EQ(nullptr, stream);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER,
              OpenStreamOnFile(MAPIAllocateBuffer, nullptr, kTemporary, nullptr, Ansi(prefix), &stream));
}

}  // namespace
