// The contact folders registered as address-book containers, kept in the provider's profile
// section as one multi-valued binary property (kRecordsTag), one value per container:
//   version (16 bits, 1), key (16 bytes), flags (32 bits; 1: shown in the address book), the
//   store's support mask (32 bits), then five fields of a 32-bit byte count and the bytes: the
//   folder's entry id, the store's entry id, and as UTF-16 the store's name, the folder's name and
//   the container's display name.
// Numbers are little-endian. A value that does not decode is skipped with a log line.
#pragma once

#include "ContabIds.h"

#include <windows.h>
#include <mapidefs.h>

#include <optional>
#include <string>
#include <vector>

namespace KvxContab {

struct ContainerRecord {
    Key key{};
    std::vector<BYTE> folderId;
    std::vector<BYTE> storeId;
    LONG supportMask = 0;
    std::wstring storeName;
    std::wstring folderName;
    std::wstring displayName;
    bool shown = true;
};

class ContainerList {
public:
    static constexpr ULONG kRecordsTag = PROP_TAG(PT_MV_BINARY, 0x6620);

    static std::vector<BYTE> Encode(const ContainerRecord &record);
    static std::optional<ContainerRecord> Decode(const BYTE *data, ULONG cb);

    // The records a profile section holds (none when it holds no list).
    static std::vector<ContainerRecord> Read(IMAPIProp *section);
    // Throws HResultError.
    static void Write(IMAPIProp *section, const std::vector<ContainerRecord> &records);
};

}  // namespace KvxContab
