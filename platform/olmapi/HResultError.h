// A failure carrying the HRESULT to hand back, and the guard that turns whatever is thrown inside
// this module into an HRESULT at its COM and export boundaries.
#pragma once

#include <windows.h>

#include <exception>
#include <new>

namespace KvxOlmapi {

class HResultError : public std::exception {
public:
    explicit HResultError(HRESULT hr) : m_hr(hr) {}
    HRESULT Code() const { return m_hr; }
    const char *what() const noexcept override { return "offline state call failed"; }

    // Throws for a failed Win32 result (ERROR_SUCCESS passes).
    static void CheckWin32(LONG error)
    {
        if (error != ERROR_SUCCESS) {
            throw HResultError(HRESULT_FROM_WIN32(static_cast<DWORD>(error)));
        }
    }

    template <typename Body>
    static HRESULT Guard(Body &&body) noexcept
    {
        try {
            return body();
        } catch (const HResultError &e) {
            return e.Code();
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    HRESULT m_hr;
};

}  // namespace KvxOlmapi
