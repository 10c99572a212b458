#include "Convert/CertificateRecords.h"

namespace Korvex::Mail {

namespace {

constexpr WORD kKeyExchangeTag = 0x0003;
constexpr ULONG kHeader = 4;

WORD Le16(const BYTE *bytes) { return static_cast<WORD>(bytes[0] | (bytes[1] << 8)); }

}  // namespace

KeyExchangeRecord FindKeyExchangeCertificate(const SBinary &slot)
{
    KeyExchangeRecord record;
    if (!slot.lpb) {
        return record;
    }
    ULONG offset = 0;
    while (slot.cb - offset >= kHeader) {
        const BYTE *at = slot.lpb + offset;
        const WORD tag = Le16(at);
        const ULONG length = Le16(at + 2);
        const ULONG left = slot.cb - offset;
        if (length < kHeader) {
            break;
        }
        if (tag == kKeyExchangeTag) {
            if (length == kHeader) {
                record.result = KeyExchangeRecord::NoValue;
            } else if (length > left) {
                record.result = KeyExchangeRecord::PastSlot;
            } else {
                record.result = KeyExchangeRecord::Found;
                record.data = at + kHeader;
                record.size = length - kHeader;
            }
            return record;
        }
        if (length > left) {
            break;
        }
        offset += length;
    }
    return record;
}

}  // namespace Korvex::Mail
