// MAPI initialisation.
#include <windows.h>
#include <mapix.h>

extern "C" HRESULT WINAPI MAPIInitialize(LPVOID)
{
    return S_OK;
}

extern "C" void WINAPI MAPIUninitialize()
{
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
