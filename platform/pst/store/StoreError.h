// A failure inside the store is the stand-ins' HRESULT error; the store's guard turns whatever is
// thrown below a MAPI boundary into its code, SQLite's failures included.
#pragma once

#include "common/HResultError.h"
#include "db/SqlError.h"

#include <windows.h>
#include <mapicode.h>

#include <stdexcept>

namespace KvxPst {

using StoreError = KvxPlatform::HResultError;

// As HResultError::Guard, with SQLite's failures as their MAPI codes and a length past a limit as
// a lack of memory.
template <typename Body>
HRESULT Guard(Body &&body) noexcept
{
    return StoreError::Guard([&]() -> HRESULT {
        try {
            return body();
        } catch (const SqlError &e) {
            return e.ToHResult();
        } catch (const std::length_error &) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
    });
}

}  // namespace KvxPst
