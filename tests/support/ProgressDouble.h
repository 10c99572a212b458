// A progress object for copy and move calls: counts what it hears, tells onStep (when given) of
// each step and cancels after a number of steps. It lives on the test's stack.
#pragma once

#include <windows.h>
#include <mapicode.h>
#include <mapidefs.h>

#include <functional>
#include <utility>

namespace Korvex::Test {

class ProgressDouble final : public IMAPIProgress {
public:
    explicit ProgressDouble(ULONG cancelAfter = ~0u, std::function<void(ULONG)> onStep = {})
        : m_cancelAfter(cancelAfter), m_onStep(std::move(onStep))
    {
    }
    ULONG Steps() const { return m_steps; }
    ULONG LastValue() const { return m_last; }
    STDMETHODIMP QueryInterface(REFIID riid, LPVOID *ppv) override
    {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }  // lives on the test's stack
    STDMETHODIMP Progress(ULONG value, ULONG, ULONG) override
    {
        m_last = value;
        ++m_steps;
        if (m_onStep) {
            m_onStep(m_steps);
        }
        return m_steps >= m_cancelAfter ? MAPI_E_USER_CANCEL : S_OK;
    }
    STDMETHODIMP GetFlags(ULONG *flags) override
    {
        *flags = MAPI_TOP_LEVEL;
        return S_OK;
    }
    STDMETHODIMP GetMax(ULONG *max) override
    {
        *max = 1000;
        return S_OK;
    }
    STDMETHODIMP GetMin(ULONG *min) override
    {
        *min = 0;
        return S_OK;
    }
    STDMETHODIMP SetLimits(ULONG *, ULONG *, ULONG *) override { return S_OK; }

private:
    ULONG m_refs = 1, m_steps = 0, m_last = 0, m_cancelAfter;
    std::function<void(ULONG)> m_onStep;
};

}  // namespace Korvex::Test
