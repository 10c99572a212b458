// COMAddIn: what an add-in is handed at its connection (ProgId, Guid, Description, Connect, Object).
// Setting Connect to False disconnects the add-in at once (ext_dm_UserClosed); connecting it again
// is not offered. Object is what the add-in puts there for other clients, dropped as it goes.
#pragma once

#include "DispatchObject.h"

namespace KvxClient {

class ComAddIn final : public DispatchObject<ComAddIn> {
public:
    static bool AnswersId(REFIID riid) { return riid == IID_OlkCOMAddIn; }
    static const MemberList<ComAddIn> &Members();

    ComAddIn(std::shared_ptr<ClientHost> host, std::wstring progId, std::wstring guid, std::wstring description);

    long ClassId() const { return 0; }  // not one of the client's object classes
    IDispatch *ParentObject() const { return Host()->ApplicationObject(); }
    const wchar_t *Kind() const { return L"COMAddIn"; }

    // The add-in went: its Object is dropped.
    void Released() { m_object = {}; }

private:
    void ProgId(DispCall &call);
    void Guid(DispCall &call);
    void Description(DispCall &call);
    void GetConnect(DispCall &call);
    void PutConnect(DispCall &call);
    void GetAddinObject(DispCall &call);
    void PutAddinObject(DispCall &call);

    std::wstring m_progId;
    std::wstring m_guid;
    std::wstring m_description;
    ComPtr<IDispatch> m_object;
};

}  // namespace KvxClient
