// The interface a COM add-in answers for its host, in its public slot order (after IDispatch), with
// its connect and disconnect modes. Its id is defined once in the host (Guids.cpp) and in each
// module that includes this after <initguid.h>.
#pragma once

#include <windows.h>
#include <oaidl.h>

enum ext_ConnectMode {
    ext_cm_AfterStartup = 0,
    ext_cm_Startup = 1,
    ext_cm_External = 2,
    ext_cm_CommandLine = 3,
};

enum ext_DisconnectMode {
    ext_dm_HostShutdown = 0,
    ext_dm_UserClosed = 1,
};

// {B65AD801-ABAF-11D0-BB8B-00A0C90F2744}
DEFINE_GUID(IID__IDTExtensibility2, 0xB65AD801, 0xABAF, 0x11D0, 0xBB, 0x8B, 0x00, 0xA0, 0xC9, 0x0F, 0x27, 0x44);

#ifdef __cplusplus
struct _IDTExtensibility2 : public IDispatch {
    // custom: a one-dimensional array of VARIANT, empty from this host.
    virtual HRESULT STDMETHODCALLTYPE OnConnection(IDispatch *application, ext_ConnectMode connectMode,
                                                   IDispatch *addInInst, SAFEARRAY **custom) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDisconnection(ext_DisconnectMode removeMode, SAFEARRAY **custom) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnAddInsUpdate(SAFEARRAY **custom) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnStartupComplete(SAFEARRAY **custom) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnBeginShutdown(SAFEARRAY **custom) = 0;
};
#endif
