#include "Objects/OofTemplate.h"

#include <string>

#include "Account/PrefsSyncManager.h"
#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Environment/ProcessIdentity.h"
#include "Mapi/ClientSwitches.h"
#include "Objects/ObjectLog.h"
#include "Provider/KorvexMsgStore.h"
#include "ScopedInterface.h"

namespace Korvex::Store::OofTemplate {

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Objects\\OofTemplate.cpp";

HRESULT ContextOf(KorvexMsgStore *store, Util::ScopedInterface<IStoreContext> &context, const wchar_t *function)
{
    if (!store || !g_StoreContextManager.GetContextForStore(store->ContextKey(), context.Out(), 0) || !context) {
        ObjectLog::Error(kSource, function, __LINE__)(L"Failed to find context for store");
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace

bool IsTemplate(KorvexMsgStore *store, IMessage *message)
{
    if (!Mapi::IsBESKVX() || !Util::IsSyncEnabledForThisProcess() || !store || !message) {
        return false;
    }
    BOOL found = FALSE;
    return SUCCEEDED(Sync::PrefsSyncManager::GetInstance()->IsMAPIOOFMsg(store, message, found)) && found;
}

HRESULT ServerReplyStream(KorvexMsgStore *store, IStream **out)
{
    const wchar_t *function = L"Korvex::Store::OofTemplate::ServerReplyStream";
    if (!out) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    Util::ScopedInterface<IStoreContext> context;
    HRESULT hr = ContextOf(store, context, function);
    std::wstring text;
    BOOL enabled = FALSE;
    if (SUCCEEDED(hr)) {
        hr = Sync::PrefsSyncManager::GetInstance()->GetOOFSettings(context.Get(), text, enabled);
    }
    Util::ScopedInterface<IStream> stream;
    if (SUCCEEDED(hr)) {
        hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.Out());
    }
    if (SUCCEEDED(hr)) {
        hr = stream->Write(text.c_str(), static_cast<ULONG>((text.size() + 1) * sizeof(wchar_t)), nullptr);
    }
    if (SUCCEEDED(hr)) {
        LARGE_INTEGER start{};
        hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
    }
    if (FAILED(hr)) {
        ObjectLog::Error(kSource, function, __LINE__)(L"No reply text from the server. Error 0x%x",
                                                      static_cast<unsigned>(hr));
        return hr;
    }
    *out = stream.Get();
    stream.m_pHeld = nullptr;
    return S_OK;
}

HRESULT SendReply(KorvexMsgStore *store, IMessage *message)
{
    const wchar_t *function = L"Korvex::Store::OofTemplate::SendReply";
    Util::ScopedInterface<IStoreContext> context;
    HRESULT hr = ContextOf(store, context, function);
    std::wstring text;
    Sync::PrefsSyncManager *prefs = Sync::PrefsSyncManager::GetInstance();
    if (SUCCEEDED(hr)) {
        hr = prefs->GetMAPIOOFText(message, text);
    }
    if (SUCCEEDED(hr)) {
        hr = prefs->SetOOFText(context.Get(), text.c_str());
    }
    if (FAILED(hr)) {
        ObjectLog::Error(kSource, function, __LINE__)(L"Failed to send the out-of-office reply. Error 0x%x",
                                                      static_cast<unsigned>(hr));
    }
    return hr;
}

}  // namespace Korvex::Store::OofTemplate
