// NameSpace ("MAPI"): the session (MAPIOBJECT), its offline state, one root folder per store,
// the default folders and objects by entry id; source of NameSpaceEvents.
#pragma once

#include "DispatchObject.h"
#include "EventSource.h"

namespace KvxClient {

class NameSpace final : public DispatchObject<NameSpace, EventSource> {
public:
    static bool AnswersId(REFIID riid) { return riid == IID_OlkNameSpace; }
    static const MemberList<NameSpace> &Members();

    explicit NameSpace(std::shared_ptr<ClientHost> host);

    long ClassId() const { return 1; }  // olNamespace
    IDispatch *ParentObject() const { return Host()->ApplicationObject(); }
    const wchar_t *Kind() const { return L"NameSpace"; }

    // The profile's offline state as OLMAPI32 (MSMAPI32 up to major version 14) reports it.
    static bool Offline(const ClientHost &host);

private:
    void MapiObject(DispCall &call);
    void GetOffline(DispCall &call);
    void Folders(DispCall &call);
    void GetDefaultFolder(DispCall &call);
    void GetFolderFromID(DispCall &call);
    void GetItemFromID(DispCall &call);
    void Type(DispCall &call);
};

}  // namespace KvxClient
