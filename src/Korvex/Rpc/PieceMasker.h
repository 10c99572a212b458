// Masks a body that arrives in pieces (a spilled answer): the text from the last "<" of a piece on
// is held back and masked together with the next piece, so that a secret element split between
// two pieces is still masked whole. What is held never grows past 64 KiB.
//   PieceMasker masker(HttpSecrets::Copy::Trace, hideDeviceId);
//   trace(masker.Feed(piece, n));  ...  trace(masker.Finish());
#pragma once

#include <cstddef>
#include <string>

#include "KvxExports.h"
#include "Rpc/HttpSecrets.h"

namespace Korvex::Rpc {

class KVXRPC_API PieceMasker {
public:
    static constexpr size_t kMaxHeld = 65536;

    PieceMasker(HttpSecrets::Copy copy, bool hideDeviceId) : m_copy(copy), m_bHideDeviceId(hideDeviceId) {}

    // The masked text that is complete with this piece; empty when all of it is held.
    std::string Feed(const char *piece, size_t n);
    // The masked rest.
    std::string Finish();

private:
    HttpSecrets::Copy m_copy;
    bool m_bHideDeviceId;
    std::string m_held;
};

}  // namespace Korvex::Rpc
