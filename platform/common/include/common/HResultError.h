// A failure carrying the HRESULT to hand back, and the guard that turns whatever is thrown inside a
// stand-in into an HRESULT at its MAPI, COM and export boundaries.
//   return HResultError::Guard([&] {
//       HResultError::Check(section->GetProps(tags, 0, &count, &values));
//       return S_OK;
//   });
#pragma once

#include <windows.h>
#include <mapicode.h>

#include <exception>
#include <new>
#include <stdexcept>

namespace KvxPlatform {

class HResultError : public std::exception {
public:
    explicit HResultError(HRESULT hr) : m_hr(hr) {}
    HRESULT Code() const { return m_hr; }
    const char *what() const noexcept override;

    // Throws for a failed result; passes success codes through.
    static HRESULT Check(HRESULT hr);
    // Throws for a failed Win32 result (ERROR_SUCCESS passes).
    static void CheckWin32(LONG error);

    template <typename Body>
    static HRESULT Guard(Body &&body) noexcept
    {
        try {
            return body();
        } catch (const HResultError &e) {
            return e.Code();
        } catch (const std::bad_alloc &) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        } catch (const std::length_error &) {
            return MAPI_E_TOO_BIG;
        } catch (...) {
            return MAPI_E_CALL_FAILED;
        }
    }

private:
    HRESULT m_hr;
};

}  // namespace KvxPlatform
