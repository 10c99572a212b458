// A failure inside the store carrying the MAPI code to hand back, and the guard that turns whatever
// is thrown below a MAPI boundary into that code.
#pragma once

#include "db/SqlError.h"

#include <windows.h>
#include <mapicode.h>

#include <exception>
#include <new>

namespace KvxPst {

class StoreError : public std::exception {
public:
    explicit StoreError(HRESULT hr) : m_hr(hr) {}
    HRESULT Code() const { return m_hr; }
    const char *what() const noexcept override { return "store call failed"; }

    static void Check(HRESULT hr)
    {
        if (FAILED(hr)) {
            throw StoreError(hr);
        }
    }

private:
    HRESULT m_hr;
};

template <typename Body>
HRESULT Guard(Body &&body) noexcept
{
    try {
        return body();
    } catch (const StoreError &e) {
        return e.Code();
    } catch (const SqlError &e) {
        return e.ToHResult();
    } catch (const std::bad_alloc &) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    } catch (const std::length_error &) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return MAPI_E_CALL_FAILED;
    }
}

}  // namespace KvxPst
