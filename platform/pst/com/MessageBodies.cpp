#include "MessageBodies.h"

#include "common/ComObject.h"
#include "common/ComPtr.h"

#include "body/HtmlCodePage.h"
#include "body/HtmlRtf.h"
#include "body/HtmlText.h"
#include "body/RtfHtmlReader.h"
#include "body/TextHtml.h"
#include "store/StoreError.h"

#include "common/HResultError.h"
#include "streams/PropertyStream.h"

#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>
#include <string>
#include <vector>

namespace KvxPst {

using KvxPlatform::ComPtr;

namespace {

using KvxMapi::Streams::PropertyStream;

constexpr ULONG kBodyIds[] = {0, PROP_ID(PR_BODY), PROP_ID(PR_RTF_COMPRESSED), PROP_ID(MessageBodies::kHtml)};
constexpr ULONG kHtmlText = PROP_TAG(PT_UNICODE, 0x1013);
constexpr ULONG kInternetCodePage = PROP_TAG(PT_LONG, 0x3FDE);

std::wstring Significant(std::wstring_view text)
{
    std::wstring kept;
    std::copy_if(text.begin(), text.end(), std::back_inserter(kept), [](wchar_t c) { return c > L' '; });
    return kept;
}

std::wstring Utf16(const std::vector<BYTE> &bytes) { return HtmlCodePage::Decode(bytes, HtmlCodePage::kUtf16); }

std::vector<BYTE> Bytes(const std::string &text) { return std::vector<BYTE>(text.begin(), text.end()); }

std::wstring BodyText(IMessage *message)
{
    std::vector<BYTE> bytes;
    PropertyStream::Read(message, PR_BODY_W, bytes);
    return Utf16(bytes);
}

// The HTML body and its code page; HTML kept as UTF-16 (a string, or bytes with that byte-order
// mark) is handed on as UTF-8.
std::vector<BYTE> HtmlBody(IMessage *message, std::optional<UINT> internetCodePage, UINT &codePage)
{
    std::vector<BYTE> html;
    if (!PropertyStream::Read(message, MessageBodies::kHtml, html)) {
        PropertyStream::Read(message, kHtmlText, html);
        codePage = HtmlCodePage::kUtf8;
        return Bytes(HtmlCodePage::Encode(Utf16(html), codePage));
    }
    codePage = HtmlCodePage::Detect(html, internetCodePage);
    if (codePage == HtmlCodePage::kUtf16) {
        codePage = HtmlCodePage::kUtf8;
        return Bytes(HtmlCodePage::Encode(Utf16(html).substr(1), codePage));
    }
    return html;
}

// The RTF of PR_RTF_COMPRESSED, decompressed; nullopt when it cannot be read.
std::optional<std::vector<BYTE>> ReadRtf(IMessage *message)
{
    ComPtr<IStream> compressed;
    if (FAILED(message->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, STGM_READ, 0,
                                     reinterpret_cast<LPUNKNOWN *>(compressed.Put())))) {
        return std::nullopt;
    }
    ComPtr<IStream> rtf;
    if (FAILED(WrapCompressedRTFStream(compressed.Get(), 0, rtf.Put()))) {
        return std::nullopt;
    }
    std::vector<BYTE> out;
    BYTE buffer[16 * 1024];
    ULONG got = 0;
    while (SUCCEEDED(rtf->Read(buffer, sizeof buffer, &got)) && got) {
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

void WriteRtf(IMessage *message, const std::string &rtf)
{
    ComPtr<IStream> compressed;
    StoreError::Check(message->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, STGM_CREATE | STGM_WRITE,
                                            MAPI_CREATE | MAPI_MODIFY, reinterpret_cast<LPUNKNOWN *>(compressed.Put())));
    ComPtr<IStream> writer;
    StoreError::Check(WrapCompressedRTFStream(compressed.Get(), MAPI_MODIFY, writer.Put()));
    ULONG put = 0;
    StoreError::Check(writer->Write(rtf.data(), static_cast<ULONG>(rtf.size()), &put));
    StoreError::Check(writer->Commit(STGC_DEFAULT));
}

bool RtfSync(IMessage *message, ULONG flags)
{
    WINBOOL updated = FALSE;
    StoreError::Check(RTFSync(message, flags, &updated));
    return updated != FALSE;
}

// The plain text from the RTF. RTFSync writes none when both texts are empty; the message still
// has a (then empty) text.
void BodyFromRtf(IMessage *message)
{
    RtfSync(message, RTF_SYNC_RTF_CHANGED);
    SizedSPropTagArray(1, tag) = {1, {PR_BODY_W}};
    ULONG count = 0;
    LPSPropValue value = nullptr;
    const HRESULT hr = message->GetProps(reinterpret_cast<LPSPropTagArray>(&tag), MAPI_UNICODE, &count, &value);
    const bool missing = SUCCEEDED(hr) && value && value->ulPropTag == PROP_TAG(PT_ERROR, PROP_ID(PR_BODY)) &&
                         value->Value.err == MAPI_E_NOT_FOUND;
    MAPIFreeBuffer(value);
    if (missing) {
        PropertyStream::Write(message, PR_BODY_W, {});
    }
}

void SetInSync(IMessage *message, bool inSync)
{
    SPropValue v{};
    v.ulPropTag = PR_RTF_IN_SYNC;
    v.Value.b = inSync ? TRUE : FALSE;
    StoreError::Check(message->SetProps(1, &v, nullptr));
}

}  // namespace

MessageBodies::State MessageBodies::Read(const PropBag &bag)
{
    State s;
    for (int f = kPlain; f <= kHtmlBody; ++f) {
        const ULONG id = kBodyIds[f];
        Body &b = s.bodies[f];
        b.present = bag.Find(id) != nullptr;
        b.written = b.present && bag.Dirty().count(id);
        b.deleted = !b.present && bag.Deleted().count(id);
    }
    if (const Cell *native = bag.Find(PROP_ID(kNativeBodyInfo)); native && native->i >= kPlain && native->i <= kHtmlBody) {
        s.previous = static_cast<Format>(native->i);
    }
    const Cell *inSync = bag.Find(PROP_ID(PR_RTF_IN_SYNC));
    s.inSyncFalseWritten = inSync && bag.Dirty().count(PROP_ID(PR_RTF_IN_SYNC)) && inSync->i == 0;
    if (const Cell *cp = bag.Find(PROP_ID(kInternetCodePage)); cp && cp->type == PT_LONG) {
        s.internetCodePage = static_cast<UINT>(cp->i);
    }
    return s;
}

std::optional<MessageBodies::Format> MessageBodies::Sync(IMessage *message, const PropBag &bag)
{
    const State s = Read(bag);
    bool changed = false;
    for (int f = kPlain; f <= kHtmlBody; ++f) {
        changed = changed || s.bodies[f].written || s.bodies[f].deleted;
    }
    if (!changed) {
        return std::nullopt;
    }
    // The richest body with the flag: HTML, then RTF, then plain text.
    auto richest = [&s](bool Body::*flag) {
        for (Format f : {kHtmlBody, kRtf, kPlain}) {
            if (s.bodies[f].*flag) {
                return f;
            }
        }
        return kNone;
    };
    bool keep[4] = {};
    Format native = richest(&Body::written);
    if (native != kNone) {
        for (int f = kPlain; f <= kHtmlBody; ++f) {
            keep[f] = s.bodies[f].written;
        }
        if (native == kRtf && s.inSyncFalseWritten) {
            keep[kPlain] = false;
        }
    } else {
        // Only deletions: deleting the native body deletes them all; another one is derived again.
        if (s.previous != kNone && s.bodies[s.previous].deleted) {
            native = kNone;
        } else if (s.previous != kNone && s.bodies[s.previous].present) {
            native = s.previous;
        } else {
            native = richest(&Body::present);
        }
        for (int f = kPlain; f <= kHtmlBody; ++f) {
            keep[f] = s.bodies[f].present;
        }
    }
    if (native == kNone) {
        DeleteAll(message);
    } else {
        Derive(message, native, keep, s);
    }
    return native;
}

void MessageBodies::Derive(IMessage *message, Format native, const bool keep[4], const State &state)
{
    const UINT textCodePage = state.internetCodePage && HtmlCodePage::Usable(*state.internetCodePage)
                                  ? *state.internetCodePage
                                  : ::GetACP();
    switch (native) {
    case kHtmlBody: {
        UINT codePage = 0;
        const std::vector<BYTE> html = HtmlBody(message, state.internetCodePage, codePage);
        if (!keep[kRtf]) {
            WriteRtf(message, HtmlRtf::Encapsulate(html, codePage));
        }
        if (!keep[kPlain]) {
            BodyFromRtf(message);
        } else if (!keep[kRtf]) {
            SetInSync(message, Significant(BodyText(message)) == Significant(HtmlText::Text(html, codePage)));
        }
        break;
    }
    case kRtf: {
        const auto rtf = ReadRtf(message);
        if (!rtf) {
            SetInSync(message, false);
            break;
        }
        if (!keep[kPlain]) {
            BodyFromRtf(message);
        }
        if (!keep[kHtmlBody]) {
            const auto html = RtfHtmlReader::Read(*rtf);
            PropertyStream::Write(message, kHtml,
                                  html ? html->bytes : Bytes(TextHtml::Convert(BodyText(message), textCodePage)));
        }
        break;
    }
    case kPlain: {
        const bool updated = !keep[kRtf] && RtfSync(message, RTF_SYNC_BODY_CHANGED);
        if (!keep[kHtmlBody] && (updated || !state.bodies[kHtmlBody].present)) {
            PropertyStream::Write(message, kHtml, Bytes(TextHtml::Convert(BodyText(message), textCodePage)));
        }
        break;
    }
    case kNone: break;
    }
}

void MessageBodies::DeleteAll(IMessage *message)
{
    SizedSPropTagArray(10, tags) = {10,
                                    {PR_BODY_W, PR_RTF_COMPRESSED, kHtml, PR_RTF_IN_SYNC, PR_RTF_SYNC_BODY_CRC,
                                     PR_RTF_SYNC_BODY_COUNT, PR_RTF_SYNC_BODY_TAG_W, PR_RTF_SYNC_PREFIX_COUNT,
                                     PR_RTF_SYNC_TRAILING_COUNT, kNativeBodyInfo}};
    StoreError::Check(message->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr));
}

}  // namespace KvxPst
