/*
 * Decides which body of a message follows the other and rewrites it only when their significant
 * characters differ. Sync checks the flags, then runs BodyFromRtf, RtfFromBody or both in that
 * order. Each compares what ReadRtf and ReadBody return, writes the stale body as a stream and
 * ends with WriteSyncProperties. The message is the only state they share, so the second step
 * reads what the first has written.
 */
#include "RtfSynchronizer.h"

#include <mapitags.h>
#include <mapiutil.h>

#include <vector>

#include "CompressedRtf.h"
#include "PropertyStream.h"
#include "RtfSyncInfo.h"
#include "RtfToText.h"
#include "TextToRtf.h"
#include "common/HResultError.h"

namespace KvxMapi::Streams {

using KvxPlatform::HResultError;

namespace {

constexpr ULONG kKnownFlags = RTF_SYNC_RTF_CHANGED | RTF_SYNC_BODY_CHANGED;

std::vector<BYTE> Utf16Bytes(const std::wstring &text)
{
    // No terminating null is added. U+2014 becomes the bytes 0x14, 0x20.
    std::vector<BYTE> bytes;
    bytes.reserve(text.size() * 2);
    for (wchar_t c : text) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>((c >> 8) & 0xFF));
    }
    return bytes;
}

}  // namespace

bool RtfSynchronizer::KnownFlags(ULONG flags)
{
    return (flags & ~kKnownFlags) == 0;
}

bool RtfSynchronizer::Sync(ULONG flags)
{
    // Checked before the message is touched. Flags of zero pass and change nothing.
    if (!KnownFlags(flags)) {
        throw HResultError(MAPI_E_UNKNOWN_FLAGS);
    }
    bool updated = false;
    if ((flags & RTF_SYNC_RTF_CHANGED) != 0) {
        // With the body changed as well, an unreadable RTF is replaced from the body below.
        updated = BodyFromRtf((flags & RTF_SYNC_BODY_CHANGED) == 0);
    }
    if ((flags & RTF_SYNC_BODY_CHANGED) != 0) {
        // The call stands first: the other way round, a true updated would skip it.
        updated = RtfFromBody() || updated;
    }
    return updated;
}

// Reports three outcomes: no property (neither flag set), a property that does not decompress
// (present only), and usable text (both set). An empty property counts as readable, with empty
// text.
RtfSynchronizer::Rtf RtfSynchronizer::ReadRtf() const
{
    Rtf rtf;
    std::vector<BYTE> compressed;
    if (!PropertyStream::Read(m_message, PR_RTF_COMPRESSED, compressed)) {
        return rtf;
    }
    rtf.present = true;
    std::vector<std::uint8_t> plain;
    if (!compressed.empty() && CompressedRtf::Decompress(compressed, plain) != CompressedRtf::Result::Ok) {
        return rtf;
    }
    rtf.readable = true;
    rtf.text = RtfToText::Convert(plain);
    return rtf;
}

// nullopt means the property is absent, which RtfFromBody treats differently from an empty string.
// An odd last byte and trailing null characters are dropped.
std::optional<std::wstring> RtfSynchronizer::ReadBody() const
{
    std::vector<BYTE> bytes;
    if (!PropertyStream::Read(m_message, PR_BODY_W, bytes)) {
        return std::nullopt;
    }
    std::wstring body(bytes.size() / 2, L'\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<wchar_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    while (!body.empty() && body.back() == L'\0') {
        body.pop_back();
    }
    return body;
}

bool RtfSynchronizer::BodyFromRtf(bool corruptIsFatal)
{
    Rtf rtf = ReadRtf();
    if (!rtf.present) {
        return false;
    }
    if (!rtf.readable) {
        if (corruptIsFatal) {
            throw HResultError(MAPI_E_CORRUPT_DATA);
        }
        return false;
    }
    std::optional<std::wstring> body = ReadBody();
    // A missing body compares as empty, so RTF without significant text does not create one. On a
    // match the sync properties stay as they were.
    if (RtfSyncInfo::Significant(body.value_or(L"")) == RtfSyncInfo::Significant(rtf.text)) {
        return false;
    }
    // The body is written first; if that throws, PR_RTF_IN_SYNC is not set.
    PropertyStream::Write(m_message, PR_BODY_W, Utf16Bytes(rtf.text));
    WriteSyncProperties(rtf.text);
    return true;
}

bool RtfSynchronizer::RtfFromBody()
{
    std::optional<std::wstring> body = ReadBody();
    if (!body) {
        return false;
    }
    Rtf rtf = ReadRtf();
    // Absent and unreadable RTF both fail this test and are replaced by a new document.
    if (rtf.readable && RtfSyncInfo::Significant(rtf.text) == RtfSyncInfo::Significant(*body)) {
        return false;
    }
    std::string document = TextToRtf::Convert(*body);
    std::vector<BYTE> compressed = CompressedRtf::Compress(
        std::span(reinterpret_cast<const std::uint8_t *>(document.data()), document.size()));
    PropertyStream::Write(m_message, PR_RTF_COMPRESSED, compressed);
    WriteSyncProperties(*body);
    return true;
}

void RtfSynchronizer::WriteSyncProperties(const std::wstring &body)
{
    RtfSyncInfo info = RtfSyncInfo::Of(body);
    SPropValue values[6] = {};
    values[0].ulPropTag = PR_RTF_SYNC_BODY_CRC;
    values[0].Value.l = static_cast<LONG>(info.crc);
    values[1].ulPropTag = PR_RTF_SYNC_BODY_COUNT;
    values[1].Value.l = static_cast<LONG>(info.count);
    values[2].ulPropTag = PR_RTF_SYNC_BODY_TAG_W;
    // Points into info, which therefore has to live until SetProps returns.
    values[2].Value.lpszW = info.tag.data();
    values[3].ulPropTag = PR_RTF_SYNC_PREFIX_COUNT;
    values[3].Value.l = static_cast<LONG>(info.prefixCount);
    values[4].ulPropTag = PR_RTF_SYNC_TRAILING_COUNT;
    values[4].Value.l = static_cast<LONG>(info.trailingCount);
    values[5].ulPropTag = PR_RTF_IN_SYNC;
    values[5].Value.b = TRUE;
    HResultError::Check(m_message->SetProps(static_cast<ULONG>(std::size(values)), values, nullptr));
}

}  // namespace KvxMapi::Streams
