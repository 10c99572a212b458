// HrTextFromCompressedRTFStreamEx, looked up by name as the callers do: the text of a store
// message's RTF body in the code page asked, and a clear error for damaged compressed RTF.
#include "KvxRtfText.h"
#include "PstFixture.h"
#include "streams/CompressedRtf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace RtfTextTest {

using KvxMapi::Streams::CompressedRtf;
using KvxPlatform::ComPtr;

// The suffix is the size of the arguments on 32-bit: six of 4 bytes each make 24. Gives null when
// the library is not loaded or has no such name, which callers check first.
HRTEXTFROMCOMPRESSEDRTFSTREAMEX *Export()
{
    HMODULE module = GetModuleHandleW(L"OLMAPI32.dll");
    return module ? reinterpret_cast<HRTEXTFROMCOMPRESSEDRTFSTREAMEX *>(
                        reinterpret_cast<void *>(GetProcAddress(module, "HrTextFromCompressedRTFStreamEx@24")))
                  : nullptr;
}

ComPtr<IStream> StreamOf(const std::vector<BYTE> &bytes)
{
    ComPtr<IStream> stream;
    // TRUE makes the stream free its memory when it is released.
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()));
    ULONG written = 0;
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER start{};
    // Writing leaves the position at the end; without going back to the start the reader would
    // find no data.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    return stream;
}

std::string ReadText(IStream *stream)
{
    std::string out;
    char buffer[1024];
    ULONG read = 0;
    // Stops at an error or when no bytes come back. Bytes are appended by length, so the zero
    // bytes of UTF-16 text are kept.
    while (SUCCEEDED(stream->Read(buffer, sizeof(buffer), &read)) && read) {
        out.append(buffer, read);
    }
    return out;
}

std::vector<BYTE> Compressed(const std::string &rtf)
{
    return CompressedRtf::Compress(std::vector<BYTE>(rtf.begin(), rtf.end()));
}

class RtfText : public KvxPstTest::PstTest {};

TEST_F(RtfText, StoreMessageBodyComesBackAsUtf8)
{
    HRTEXTFROMCOMPRESSEDRTFSTREAMEX *toText = Export();
    ASSERT_NE(nullptr, toText);
    Open();
    ComPtr<IMAPIFolder> ipm = Ipm(m_logon.store.Get());
    ComPtr<IMessage> message = NewMessage(ipm.Get());
    // Only the plain text is set. The test then opens the compressed RTF of the same message, so
    // the store has to provide it from this text.
    SetText(message.Get(), PR_BODY_W, L"Gr\u00FC\u00DFe\r\nzwei");
    ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    ComPtr<IStream> rtf;
    ASSERT_EQ(S_OK, message->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, STGM_READ, 0,
                                          reinterpret_cast<LPUNKNOWN *>(rtf.Put())));
    ComPtr<IStream> text;
    ASSERT_EQ(S_OK, toText(rtf.Get(), text.Put(), 65001, 0, 0, 0));
    // The literal is split before the e because a hex escape takes in every hex digit that
    // follows, and e is one.
    EXPECT_EQ("Gr\xC3\xBC\xC3\x9F" "e\r\nzwei", ReadText(text.Get()));
}

TEST(RtfTextExport, CodePagesAndDamagedStreams)
{
    HRTEXTFROMCOMPRESSEDRTFSTREAMEX *toText = Export();
    ASSERT_NE(nullptr, toText);
    // The escape e9 is an e with an acute accent in code page 1252, and the paragraph mark comes
    // back as a carriage return and line feed.
    const std::string rtf = "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9\\par end}";
    struct Good {
        ULONG codePage;
        std::string text;
    };
    // The accented letter shows the code page: C3 A9 in 65001, E9 in 1252 and E9 00 in 1200. The
    // last text needs its length given because it contains zero bytes: nine characters of two
    // bytes make 18.
    for (const Good &c : {Good{65001, "caf\xC3\xA9\r\nend"}, Good{1252, "caf\xE9\r\nend"},
                          Good{1200, std::string("c\0a\0f\0\xE9\0\r\0\n\0e\0n\0d\0", 18)}}) {
        ComPtr<IStream> text;
        // The source stream is a temporary that is released after this statement, so the text must
        // be readable without it.
        ASSERT_EQ(S_OK, toText(StreamOf(Compressed(rtf)).Get(), text.Put(), c.codePage, 0, 0, 0)) << c.codePage;
        EXPECT_EQ(c.text, ReadText(text.Get())) << c.codePage;
    }

    const std::vector<BYTE> good = Compressed(rtf);
    std::vector<BYTE> badCrc = good;
    // XOR with a non-zero value is sure to change the byte, while the CRC in the header stays as
    // it was.
    badCrc.back() ^= 0x5A;
    // Drops the last four bytes but leaves the header, which still states the full size.
    std::vector<BYTE> truncated(good.begin(), good.end() - 4);
    std::vector<BYTE> sizeTooLarge = good;
    sizeTooLarge[0] = static_cast<BYTE>(sizeTooLarge[0] + 40);  // the size field, past the data
    // The header is four 32-bit fields, 16 bytes in all; ten bytes end inside the third.
    const std::vector<BYTE> shortHeader(good.begin(), good.begin() + 10);
    struct Bad {
        const char *name;
        std::vector<BYTE> data;
    };
    for (const Bad &c : {Bad{"wrong CRC", badCrc}, Bad{"truncated", truncated}, Bad{"size too large", sizeTooLarge},
                         Bad{"short header", shortHeader}}) {
        // Starts non-null to show that damaged input clears the result.
        IStream *text = reinterpret_cast<IStream *>(1);
        EXPECT_EQ(MAPI_E_CORRUPT_DATA, toText(StreamOf(c.data).Get(), &text, 65001, 0, 0, 0)) << c.name;
        EXPECT_EQ(nullptr, text) << c.name;
    }
    IStream *text = nullptr;
    // The stream is a good one, so the unknown code page is the reason for the refusal, and the
    // error must differ from the one for damaged data.
    EXPECT_EQ(E_INVALIDARG, toText(StreamOf(good).Get(), &text, 12345, 0, 0, 0));
    EXPECT_EQ(E_INVALIDARG, toText(nullptr, &text, 65001, 0, 0, 0));
}

}  // namespace RtfTextTest
