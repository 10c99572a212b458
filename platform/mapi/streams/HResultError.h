// A failure carrying the HRESULT to hand back, and the guard that turns whatever is thrown inside
// this area into an HRESULT at a MAPI or COM boundary.
#pragma once

#include <windows.h>
#include <mapicode.h>

#include <exception>
#include <new>
#include <stdexcept>

namespace KvxMapi::Streams {

class HResultError : public std::exception {
public:
    explicit HResultError(HRESULT hr) : m_hr(hr) {}
    HRESULT Code() const { return m_hr; }
    const char *what() const noexcept override { return "MAPI call failed"; }

    // Throws for a failed result; passes success codes through.
    static HRESULT Check(HRESULT hr)
    {
        if (FAILED(hr)) {
            throw HResultError(hr);
        }
        return hr;
    }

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

}  // namespace KvxMapi::Streams
