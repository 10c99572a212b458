// A failure inside the store is the stand-ins' HRESULT error; the store's own guard turns whatever
// is thrown below a MAPI boundary into its code, SQLite's failures included.
#pragma once

#include "common/HResultError.h"
#include "db/SqlError.h"

#include <windows.h>
#include <mapicode.h>

#include <new>
#include <stdexcept>

namespace KvxPst {

using StoreError = KvxPlatform::HResultError;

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
