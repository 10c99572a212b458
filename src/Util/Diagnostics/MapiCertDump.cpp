// The dumps of raw buffers: binary buffers, the certificates of PR_USER_X509_CERTIFICATE and XML
// nodes.
#include <cstdint>
#include <cwchar>
#include <string>

#include "Diagnostics/DumpGate.h"
#include "Diagnostics/MapiDump.h"
#include "Diagnostics/MapiDumpLines.h"
#include "Diagnostics/MapiValueText.h"
#include "Diagnostics/Names/MapiNameTables.h"

using Korvex::Util::DumpGate;
using namespace Korvex::Util::DumpLines;

namespace {

constexpr ULONG kCertificatePropId = 0x3A70;
constexpr ULONG kBinaryLimit = 1000;
constexpr ULONG kRecordHeaderBytes = 4;

std::wstring Printf(const wchar_t *format, ULONG a, ULONG b = 0)
{
    wchar_t buffer[128];
    _snwprintf(buffer, 127, format, a, b);
    buffer[127] = 0;
    return buffer;
}

USHORT ReadWord(const BYTE *bytes)
{
    return static_cast<USHORT>(bytes[0] | (bytes[1] << 8));
}

// A certificate blob that is not ASN.1: records of a 16-bit tag, a 16-bit length that counts the
// whole record, and the data.
void RecordLines(const SBinary &blob)
{
    const wchar_t kFunction[] = L"DumpPR_USER_X509_CERTIFICATE";
    ULONG offset = 0;
    while (offset < blob.cb) {
        if (blob.cb - offset < kRecordHeaderBytes) {
            Error(kFunction, __LINE__, L"Record len pushes data beyond end of slot....terminating dump");
            return;
        }
        const BYTE *record = blob.lpb + offset;
        USHORT tag = ReadWord(record);
        USHORT length = ReadWord(record + 2);
        const wchar_t *tagName =
            Korvex::Util::NameTables::FindName(Korvex::Util::NameTables::kCertificateTagNames, tag);
        if (tagName) {
            Comment(kLevelProps, false, tagName);
        } else {
            Error(kFunction, __LINE__, L"Unknown Tag");
        }
        Comment(kLevelProps, false, Printf(L"LEN: %d (->DAT LEN = %d)", length, static_cast<ULONG>(length - 4)));
        Comment(kLevelProps, false,
                Printf(L"DAT: %08X", static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(record + kRecordHeaderBytes))));
        if (length < kRecordHeaderBytes) {
            // Shorter than its own header: the walk would not advance.
            Error(kFunction, __LINE__, L"Record len is shorter than its header....terminating dump");
            return;
        }
        if (length < 5) {
            Comment(kLevelProps, false, L"<no data>");
        } else if (length > blob.cb - offset) {
            Error(kFunction, __LINE__, L"Record len pushes data beyond end of slot....terminating dump");
            return;
        } else {
            Comment(kLevelProps, false, Take(BinaryText(length - kRecordHeaderBytes, record + kRecordHeaderBytes,
                                                        kBinaryLimit)));
        }
        Comment(kLevelProps, false, L"");
        offset += length;
    }
}

}  // namespace

void DumpBinary(const wchar_t *prefix, ULONG kind, const wchar_t *sourceFile, const wchar_t *function, int line,
                ULONG size, const BYTE *bytes, ULONG limit)
{
    bool comment = kind != kLevelError && kind != kLevelWarning;
    if (comment && !DumpGate::CommentLevels(kLevelProps)) {
        return;
    }
    std::wstring text = prefix ? prefix : L"";
    if (size == 0 || bytes) {
        text += Take(BinaryText(size, bytes, limit));
    } else {
        text += Printf(L"cb:%x lpb:<NULL>", size);
    }
    Line(kind, sourceFile, function, line, text);
}

void DumpPR_USER_X509_CERTIFICATE(const SPropValue *value)
{
    if (!DumpGate::PropsDetail() || !value || PROP_ID(value->ulPropTag) != kCertificatePropId) {
        return;
    }
    // Only the multi-valued binary form holds an array of blobs; any other type is not read.
    if (PROP_TYPE(value->ulPropTag) != PT_MV_BINARY) {
        return;
    }
    const std::wstring equals(85, L'=');
    const std::wstring dashes(79, L'-');
    Comment(kLevelProps, false, L"");
    Comment(kLevelProps, false, equals);
    Comment(kLevelProps, false, L"Dumping certs contained in PR_USER_X509_CERTIFICATE");
    Comment(kLevelProps, false, equals);
    Comment(kLevelProps, false, L"");
    const SBinaryArray &blobs = value->Value.MVbin;
    for (ULONG i = 0; blobs.lpbin && i < blobs.cValues; ++i) {
        const SBinary &blob = blobs.lpbin[i];
        bool readable = blob.lpb || blob.cb == 0;
        Comment(kLevelProps, false, dashes);
        if (readable && blob.cb > 0 && blob.lpb[0] == 0x30) {
            Comment(kLevelProps, false,
                    Printf(L"----- Certificate %d ----- Type 1: ASN.1 DER ENCODED SignedData Blob -----------", i + 1));
            Comment(kLevelProps, false, dashes);
            Comment(kLevelProps, false, L"");
            Comment(kLevelProps, false, Take(BinaryText(blob.cb, blob.lpb, kBinaryLimit)));
        } else {
            Comment(kLevelProps, false,
                    Printf(L"----- Certificate %d ----- Type 2: NON ASN.1 DER ENCODED SignedData Blob -------", i + 1));
            Comment(kLevelProps, false, dashes);
            Comment(kLevelProps, false, L"");
            if (readable) {
                RecordLines(blob);
            }
        }
        Comment(kLevelProps, false, L"");
    }
}

void DumpXml(IXMLDOMNode *node)
{
    if (!DumpGate::CommentLevels(kLevelGeneral)) {
        return;
    }
    BSTR xml = nullptr;
    if (!node || FAILED(node->get_xml(&xml)) || !xml) {
        Comment(kLevelGeneral, false, L"<nullxml>", kAreaGeneral);
    } else {
        Comment(kLevelGeneral, false, std::wstring(xml, SysStringLen(xml)), kAreaGeneral);
    }
    SysFreeString(xml);
}
