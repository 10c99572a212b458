#include "Account/BESConfigSyncManager.h"

#include <comutil.h>

#include <cwchar>
#include <functional>
#include <memory>
#include <string>

#include "Account/AccountSyncSupport.h"
#include "Base/StringUtil.h"
#include "Context/IStoreContext.h"
#include "Diagnostics/MapiDump.h"
#include "Errors/C_Exception.h"
#include "Logging/CLoggingTempThreadName.h"
#include "Provider/KReadSequentialStreamT.h"
#include "Requests/GetMailboxMetadataRequest.h"
#include "Requests/SetMailboxMetadataRequest.h"
#include "Requests/SetMailboxMetadataResponse.h"
#include "Rpc/Dom.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/Response.h"
#include "Rpc/RpcException.h"
#include "ScopedInterface.h"
#include "Sync/Synchronizer.h"
#include "Threading/AutoCrossProcessLock.h"

namespace Korvex::Sync {

namespace {

using AccountSync::Comment;
using AccountSync::Error;

constexpr const wchar_t *kSource = L"src\\Sp\\Account\\BESConfigSyncManager.cpp";
constexpr const wchar_t *kSection = L"kwc:besconfig";
// The inflating stream's buffer: the most compressed bytes it takes and the most one read gives.
constexpr ULONG kStreamBuffer = 200000;
constexpr ULONG kDumpedBytes = 1000;

#define KVX_BESCFG_NAME(name) L"Korvex::Sync::BESConfigSyncManager::" L## #name

using Connection = std::unique_ptr<Rpc::KorvexConnection>;

Connection CloneConnection(Store::IStoreContext *context, const wchar_t *function)
{
    Util::ScopedInterface<Synchronizer> synchronizer(context ? context->GetSynchronizer() : nullptr);
    if (!synchronizer) {
        Error(kSource, function, __LINE__)(L"Failed to get synchronizer");
        return nullptr;
    }
    return Connection(synchronizer->CloneConnection(L"BESConfigSync"));
}

// A delegate store's requests go to its owner's mailbox; false when the owner is not known.
bool AddressOwner(Rpc::Request &request, Store::IStoreContext *context, const wchar_t *function)
{
    if (context->IsPrimaryStore()) {
        return true;
    }
    GUID owner{};
    if (!context->GetStoreOwnerGuid(owner)) {
        Error(kSource, function, __LINE__)(L"could not retrieve the owner guid");
        return false;
    }
    request.SetTargetAccount(owner);
    return true;
}

// Sends the request; the answer is the caller's, null after a failure (logged).
Rpc::Response *Send(Rpc::KorvexConnection *connection, Rpc::Request &request, const wchar_t *function)
{
    Rpc::Response *answer = nullptr;
    try {
        connection->SendRequestSynchronousKC(request, &answer, function, __LINE__);
        return answer;
    } catch (const Rpc::RpcException &e) {
        Error(kSource, function, __LINE__)(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
    } catch (const Util::C_Exception &) {
        Rpc::Response::Manager::DeleteResponse(answer);
        throw;
    } catch (...) {
        Error(kSource, function, __LINE__)(L"Response is exception .");
    }
    Rpc::Response::Manager::DeleteResponse(answer);
    return nullptr;
}

// The configuration that fill gives, over a connection of the store's synchronizer.
HRESULT Upload(Store::IStoreContext *context, const wchar_t *function,
               const std::function<HRESULT(Mail::BESConfigAttributes &)> &fill)
{
    Connection connection = CloneConnection(context, function);
    if (!connection) {
        return E_FAIL;
    }
    const wchar_t *owner = context->GetStoreOwnerEmail();
    Comment()(L"Updating acount: %s ", owner ? owner : L"");
    Mail::BESConfigAttributes attributes;
    HRESULT hr = fill(attributes);
    if (SUCCEEDED(hr)) {
        hr = BESConfigSyncManager::GetInstance()->_Upload(attributes, context, connection.get());
    }
    return hr;
}

// A property tag in hex: one to eight digits and nothing else.
bool ParseHexTag(const std::wstring &text, ULONG &tag)
{
    if (text.empty() || text.size() > 8 || text.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos) {
        return false;
    }
    tag = wcstoul(text.c_str(), nullptr, 16);
    return true;
}

}  // namespace

BESConfigSyncManager *BESConfigSyncManager::GetInstance()
{
    static BESConfigSyncManager instance;
    return &instance;
}

HRESULT BESConfigSyncManager::UploadToServer(Store::IStoreContext *context)
{
    const wchar_t *function = KVX_BESCFG_NAME(UploadToServer);
    if (!context) {
        return E_INVALIDARG;
    }
    return Upload(context, function, [&](Mail::BESConfigAttributes &attributes) {
        return _ReadMAPIProperties(attributes, context->GetInnerStore());
    });
}

HRESULT BESConfigSyncManager::UploadEmptyConfigToServer(Store::IStoreContext *context)
{
    const wchar_t *function = KVX_BESCFG_NAME(UploadEmptyConfigToServer);
    if (!context) {
        return E_INVALIDARG;
    }
    Util::ScopedInterface<Synchronizer> synchronizer(context->GetSynchronizer());
    if (!synchronizer) {
        Error(kSource, function, __LINE__)(L"Failed to get synchronizer");
        return E_FAIL;
    }
    Util::AutoCrossProcessLock lock(synchronizer->GetSyncLock(), TRUE);
    if (!lock.GotLock()) {
        Error(kSource, function, __LINE__)(L"could not get sync lock...some other thread/process is syncing");
        return E_FAIL;
    }
    return Upload(context, function, [](Mail::BESConfigAttributes &) { return S_OK; });
}

HRESULT BESConfigSyncManager::DownloadFromServer(Store::IStoreContext *context)
{
    const wchar_t *function = KVX_BESCFG_NAME(DownloadFromServer);
    if (!context) {
        return E_INVALIDARG;
    }
    CLoggingTempThreadName name(1, L"BSCFGSYN", 0);
    Connection connection = CloneConnection(context, function);
    if (!connection) {
        return E_FAIL;
    }
    Mail::BESConfigAttributes attributes;
    HRESULT hr = E_FAIL;
    if (_Download(attributes, context, connection.get())) {
        hr = _WriteMAPIProperties(attributes, context->GetInnerStore());
    }
    Comment()(L"done downloading from server");
    return hr;
}

HRESULT BESConfigSyncManager::_Upload(const Mail::BESConfigAttributes &attributes, Store::IStoreContext *context,
                                      Rpc::KorvexConnection *connection)
{
    const wchar_t *function = KVX_BESCFG_NAME(_Upload);
    if (!connection || !context) {
        return E_INVALIDARG;
    }
    Rpc::SetMailboxMetadataRequest request(kSection, &attributes);
    if (!request.IsBuilt()) {
        // A partial configuration would overwrite the server's copy: nothing goes.
        Error(kSource, function, __LINE__)(L"the configuration cannot be sent; nothing is uploaded");
        return E_FAIL;
    }
    if (!AddressOwner(request, context, function)) {
        return E_FAIL;
    }
    std::unique_ptr<Rpc::Response, void (*)(Rpc::Response *)> answer(Send(connection, request, function),
                                                                      &Rpc::Response::Manager::DeleteResponse);
    if (!answer) {
        return E_FAIL;
    }
    if (!dynamic_cast<Rpc::SetMailboxMetadataResponse *>(answer.get())) {
        Error(kSource, function, __LINE__)(L"ERROR: unknown soap response.");
        return E_FAIL;
    }
    return S_OK;
}

bool BESConfigSyncManager::_Download(Mail::BESConfigAttributes &attributes, Store::IStoreContext *context,
                                     Rpc::KorvexConnection *connection)
{
    const wchar_t *function = KVX_BESCFG_NAME(_Download);
    if (!connection || !context) {
        return false;
    }
    Rpc::GetMailboxMetadataRequest request(kSection);
    if (!AddressOwner(request, context, function)) {
        return false;
    }
    std::unique_ptr<Rpc::Response, void (*)(Rpc::Response *)> answer(Send(connection, request, function),
                                                                      &Rpc::Response::Manager::DeleteResponse);
    IXMLDOMDocument2 *document = answer ? answer->GetDocument() : nullptr;
    if (!document) {
        return false;
    }
    // The answer's document as the connection read it (DTDs are refused there).
    Rpc::Dom::SetSelection(document);
    bool ok = true;
    if (_ProcessCompressed(document, attributes, ok)) {
        return ok;
    }
    return ParseAttributeNodes(L"//mail:a", document, attributes);
}

bool BESConfigSyncManager::Inflate(const std::wstring &hex, std::string &text)
{
    const wchar_t *function = KVX_BESCFG_NAME(Inflate);
    text.clear();
    ULONG length = 0;
    BYTE *bytes = nullptr;
    if (hex.empty() || hex.size() % 2 || !Util::HexDecode(hex.c_str(), length, bytes) || !bytes) {
        Error(kSource, function, __LINE__)(L"the compressed configuration is no hex text");
        return false;
    }
    std::unique_ptr<BYTE, void (*)(BYTE *)> held(bytes, [](BYTE *b) { Util::SafeDelete(b); });
    auto stream = std::make_unique<Store::KReadSequentialStreamT<kStreamBuffer>>();
    if (!stream->Init(bytes, length)) {
        Error(kSource, function, __LINE__)(L"the compressed configuration does not fit (%u bytes)",
                                           static_cast<unsigned>(length));
        return false;
    }
    std::string chunk(kStreamBuffer, '\0');
    for (;;) {
        ULONG read = 0;
        const HRESULT hr = stream->Read(chunk.data(), kStreamBuffer, &read);
        if (FAILED(hr)) {
            Error(kSource, function, __LINE__)(L"the compressed configuration does not inflate");
            return false;
        }
        if (text.size() + read > kMaxInflated) {
            Error(kSource, function, __LINE__)(L"the inflated configuration is larger than %u bytes",
                                               static_cast<unsigned>(kMaxInflated));
            return false;
        }
        text.append(chunk.data(), read);
        if (hr == S_FALSE || read == 0) {
            break;
        }
    }
    ::DumpBinary(L"inflated configuration", 0, kSource, function, __LINE__, static_cast<ULONG>(text.size()),
                     reinterpret_cast<const BYTE *>(text.data()), kDumpedBytes);
    return true;
}

bool BESConfigSyncManager::_ProcessCompressed(IXMLDOMDocument2 *document, Mail::BESConfigAttributes &attributes,
                                              bool &ok)
{
    const wchar_t *function = KVX_BESCFG_NAME(_ProcessCompressed);
    ok = false;
    Util::ScopedInterface<IXMLDOMNodeList> nodes;
    Util::ScopedInterface<IXMLDOMNode> first;
    if (!document || FAILED(document->selectNodes(_bstr_t(L"//mail:a"), nodes.Out())) || !nodes ||
        nodes->nextNode(first.Out()) != S_OK || !first) {
        Comment()(L"nothing was uploaded.");
        return false;
    }
    std::wstring n;
    AccountSync::Attribute(first.Get(), L"n", n);
    Comment()(L"parsed attribute n =  (%s).", n.c_str());
    if (n != L"compressed") {
        return false;
    }
    std::wstring hex;
    std::string inflated;
    if (!AccountSync::NodeText(first.Get(), hex) || !Inflate(hex, inflated)) {
        return true;
    }
    wchar_t *converted = Util::AnsiiToUnicode(inflated.c_str(), 0);
    const std::wstring wide = converted ? converted : L"";
    Util::FreeConvertedString(converted);
    Util::ScopedInterface<IXMLDOMDocument2> inner;
    if (FAILED(AccountSync::LoadDocument(wide, inner))) {
        Error(kSource, function, __LINE__)(L"the inflated configuration does not load");
        return true;
    }
    ok = ParseAttributeNodes(L"//a", inner.Get(), attributes);
    return true;
}

bool BESConfigSyncManager::ParseAttributeNodes(const wchar_t *query, IXMLDOMDocument2 *document,
                                               Mail::BESConfigAttributes &attributes)
{
    Util::ScopedInterface<IXMLDOMNodeList> nodes;
    long count = 0;
    if (!document || FAILED(document->selectNodes(_bstr_t(query), nodes.Out())) || !nodes ||
        FAILED(nodes->get_length(&count)) || count == 0) {
        Comment()(L"nothing was uploaded.");
        return true;
    }
    Comment()(L"Found some nodes to process (%d).", static_cast<int>(count));
    for (;;) {
        Util::ScopedInterface<IXMLDOMNode> node;
        if (nodes->nextNode(node.Out()) != S_OK || !node) {
            break;
        }
        std::wstring n;
        AccountSync::Attribute(node.Get(), L"n", n);
        Comment()(L"parsed attribute n =  (%s).", n.c_str());
        ULONG tag = 0;
        std::wstring value;
        if (!ParseHexTag(n, tag) || !AccountSync::NodeText(node.Get(), value)) {
            continue;
        }
        if (value == L"empty") {
            value.clear();
        }
        Comment()(L"Adding pair %x : %s.", static_cast<unsigned>(tag), value.c_str());
        attributes.put_direct(tag, value.c_str());
    }
    return true;
}

}  // namespace Korvex::Sync
