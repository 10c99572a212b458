// The slots of a contact's PR_USER_X509_CERTIFICATE as Outlook writes them: a PKCS #7 signed-data
// slot (first byte 0x30) kept whole, or a run of records (2-byte tag, 2-byte length counting the
// 4 header bytes, then the value) whose tag 3 record holds the key-exchange certificate.
//   KeyExchangeRecord record = FindKeyExchangeCertificate(slot);
//   if (record.result == KeyExchangeRecord::Found) use(record.data, record.size);
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxExports.h"

namespace Korvex::Mail {

struct KeyExchangeRecord {
    enum Result {
        Found,     // data and size name the certificate inside the slot
        NoValue,   // the tag 3 record has a length of 4: a header and nothing else
        PastSlot,  // the tag 3 record's length runs past the slot
        Missing    // no tag 3 record before the walk ended
    };
    Result result = Missing;
    const BYTE *data = nullptr;
    ULONG size = 0;
};

inline bool IsSignedDataSlot(const SBinary &slot) { return slot.cb > 0 && slot.lpb && slot.lpb[0] == 0x30; }

// The first tag 3 record of a record slot. The walk never reads past the slot: it ends at a
// record whose length is below 4 and at any record that runs past the slot.
KVXRPC_API KeyExchangeRecord FindKeyExchangeCertificate(const SBinary &slot);

}  // namespace Korvex::Mail
