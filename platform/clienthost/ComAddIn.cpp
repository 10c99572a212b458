#include "ComAddIn.h"

#include "AddinHost.h"

namespace KvxClient {

using KvxPlatform::HResultError;

const MemberList<ComAddIn> &ComAddIn::Members()
{
    static const MemberList<ComAddIn> members = {
        {L"ProgId", 0, 0, 0, &ComAddIn::ProgId},
        {L"Guid", 0, 0, 0, &ComAddIn::Guid},
        {L"Description", 0, 0, 0, &ComAddIn::Description},
        {L"Connect", 0, 0, 0, &ComAddIn::GetConnect, &ComAddIn::PutConnect},
        {L"Object", 0, 0, 0, &ComAddIn::GetAddinObject, &ComAddIn::PutAddinObject},
    };
    return members;
}

ComAddIn::ComAddIn(std::shared_ptr<ClientHost> host, std::wstring progId, std::wstring guid, std::wstring description)
    : DispatchObject(std::move(host)),
      m_progId(std::move(progId)),
      m_guid(std::move(guid)),
      m_description(std::move(description))
{
}

void ComAddIn::ProgId(DispCall &call) { call.ReturnText(m_progId); }
void ComAddIn::Guid(DispCall &call) { call.ReturnText(m_guid); }
void ComAddIn::Description(DispCall &call) { call.ReturnText(m_description); }
void ComAddIn::GetConnect(DispCall &call) { call.ReturnBool(Host()->Addins().Connected(this)); }

void ComAddIn::PutConnect(DispCall &call)
{
    VARIANT value = call.PutValue(VT_BOOL);
    const bool connect = V_BOOL(&value) != VARIANT_FALSE;
    if (connect == Host()->Addins().Connected(this)) {
        return;
    }
    if (connect) {
        throw HResultError(E_NOTIMPL);
    }
    Host()->Addins().Disconnect(this, ext_dm_UserClosed);
}

void ComAddIn::GetAddinObject(DispCall &call) { call.ReturnObject(ComPtr<IDispatch>(m_object).Detach()); }

void ComAddIn::PutAddinObject(DispCall &call)
{
    VARIANT value = call.PutValue(VT_UNKNOWN);
    ComPtr<IUnknown> given(V_UNKNOWN(&value));
    ComPtr<IDispatch> object;
    if (given && FAILED(given->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(object.Put())))) {
        throw ArgumentError(DISP_E_TYPEMISMATCH, 0);
    }
    m_object = std::move(object);
}

}  // namespace KvxClient
