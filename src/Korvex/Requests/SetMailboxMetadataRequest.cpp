#include "Requests/SetMailboxMetadataRequest.h"

#include <cwchar>

#include "KorvexTrace.h"
#include "Base/StringUtil.h"
#include "Requests/KWriteSequentialStreamImpl.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Requests\\SetMailboxMetadataRequest.cpp";

}  // namespace

SetMailboxMetadataRequest::SetMailboxMetadataRequest(const wchar_t *section,
                                                     const Mail::BESConfigAttributes *attributes)
{
    const wchar_t *const function = L"Korvex::Rpc::SetMailboxMetadataRequest::SetMailboxMetadataRequest";
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"SetMailboxMetadataRequest", SoapNames::kMailNs, call.Out()))) {
        return;
    }
    Util::ScopedInterface<IXMLDOMElement> meta(
        Dom::NewTextElement(GetDocument(), L"meta", nullptr, L"section", section));
    if (!meta) {
        return;
    }
    if (attributes) {
        for (const auto &pair : *attributes) {
            AddPair(meta.Get(), pair);
        }
    }
    if (IsCompressionNeeded(attributes)) {
        const std::wstring hex = Compress(meta.Get());
        if (hex.empty()) {
            KVX_RPC_ERROR(function)(L"The metadata of section %s cannot be compressed; the request is not built",
                                    section ? section : L"");
            return;
        }
        // The plain pairs are dropped: only the compressed pair goes.
        meta.Reset(Dom::NewTextElement(GetDocument(), L"meta", nullptr, L"section", section));
        if (!meta || FAILED(AddPair(meta.Get(), L"compressed", hex.c_str()))) {
            return;
        }
    }
    if (SUCCEEDED(Dom::AppendChild(call.Get(), meta.Get())) && SUCCEEDED(AppendToSoapBody(call.Get()))) {
        m_bBuilt = true;
    }
}

HRESULT SetMailboxMetadataRequest::AddPair(IXMLDOMElement *parent, const Mail::BESConfigAttributes::value_type &pair)
{
    wchar_t name[16];
    swprintf(name, 16, L"%x", static_cast<unsigned>(pair.first));
    return AddPair(parent, name, pair.second.c_str());
}

HRESULT SetMailboxMetadataRequest::AddPair(IXMLDOMElement *parent, const wchar_t *name, const wchar_t *value)
{
    return Dom::AppendOwned(parent, Dom::NewTextElement(GetDocument(), L"a", value, L"n", name));
}

bool SetMailboxMetadataRequest::IsCompressionNeeded(const Mail::BESConfigAttributes *attributes)
{
    long long size = 0;
    if (attributes) {
        for (const auto &pair : *attributes) {
            size += static_cast<long long>(pair.second.size()) + 8;
        }
    }
    KVX_RPC_COMMENT(Util::LogBits::AreaGeneral, Util::LogBits::General)(L"IsCompressionNeeded size=%d",
                                                                       static_cast<int>(size));
    return size >= kCompressFrom;
}

std::wstring SetMailboxMetadataRequest::Compress(IXMLDOMNode *element)
{
    if (!element) {
        return std::wstring();
    }
    const std::wstring xml = Dom::Xml(element);
    char *ansi = Util::UnicodeToAnsii(xml.c_str(), CP_ACP);
    if (!ansi) {
        return std::wstring();
    }
    const size_t length = strlen(ansi);
    std::wstring result;
    {
        KWriteSequentialStreamT<kCompressBufferSize> stream;  // large, and only for this call
        if (length <= kCompressBufferSize && stream.Init(Z_DEFAULT_COMPRESSION) == Z_OK &&
            stream.Write(ansi, static_cast<ULONG>(length), nullptr) == S_OK) {
            // The output held now ends with the sync flush: what the reader inflates. The end of
            // the compression that Finish adds is not sent.
            wchar_t *hex = nullptr;
            Util::HexEncode(stream.Output(), stream.OutputSize(), hex);
            if (hex) {
                result = hex;
                Util::SafeDelete(hex);
            }
        }
        stream.Finish();
    }
    Util::FreeConvertedString(ansi);
    return result;
}

}  // namespace Korvex::Rpc
