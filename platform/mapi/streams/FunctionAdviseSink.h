// The advise sink HrAllocAdviseSink makes: OnNotify calls a function with the caller's context.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "common/ComObject.h"

namespace KvxMapi::Streams {

using KvxPlatform::ComObject;

class FunctionAdviseSink final : public ComObject<FunctionAdviseSink, IMAPIAdviseSink> {
public:
    static bool Answers(REFIID riid);

    static constexpr HRESULT kNullOutPointer = E_POINTER;

    FunctionAdviseSink(LPNOTIFCALLBACK callback, LPVOID context) : m_callback(callback), m_context(context) {}

    // IMAPIAdviseSink
    STDMETHODIMP_(ULONG) OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications) override;

private:
    LPNOTIFCALLBACK m_callback;
    LPVOID m_context;
};

}  // namespace KvxMapi::Streams
