#include "ContainerList.h"

#include "ContabLog.h"
#include "common/HResultError.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <cstring>

namespace KvxContab {

using KvxPlatform::HResultError;

namespace {

constexpr WORD kVersion = 1;
constexpr ULONG kShown = 0x1;
// One text field may hold this many bytes: far more than any folder or store name.
constexpr ULONG kMaxField = 0x100000;

void Put(std::vector<BYTE> &out, const void *data, size_t cb)
{
    const auto *b = static_cast<const BYTE *>(data);
    out.insert(out.end(), b, b + cb);
}

void PutLong(std::vector<BYTE> &out, ULONG value) { Put(out, &value, sizeof value); }

void PutField(std::vector<BYTE> &out, const void *data, size_t cb)
{
    PutLong(out, static_cast<ULONG>(cb));
    Put(out, data, cb);
}

class Reader {
public:
    Reader(const BYTE *data, ULONG cb) : m_data(data), m_cb(cb) {}
    bool Take(void *out, ULONG n)
    {
        if (n > m_cb - m_pos) {
            return false;
        }
        std::memcpy(out, m_data + m_pos, n);
        m_pos += n;
        return true;
    }
    bool Field(std::vector<BYTE> &out)
    {
        ULONG n = 0;
        if (!Take(&n, sizeof n) || n > kMaxField || n > m_cb - m_pos) {
            return false;
        }
        out.assign(m_data + m_pos, m_data + m_pos + n);
        m_pos += n;
        return true;
    }
    bool Text(std::wstring &out)
    {
        std::vector<BYTE> bytes;
        if (!Field(bytes) || bytes.size() % sizeof(wchar_t)) {
            return false;
        }
        out.resize(bytes.size() / sizeof(wchar_t));
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out.find(L'\0') == std::wstring::npos;
    }
    bool AtEnd() const { return m_pos == m_cb; }

private:
    const BYTE *m_data;
    ULONG m_cb;
    ULONG m_pos = 0;
};

}  // namespace

std::vector<BYTE> ContainerList::Encode(const ContainerRecord &r)
{
    std::vector<BYTE> out;
    Put(out, &kVersion, sizeof kVersion);
    Put(out, r.key.data(), r.key.size());
    PutLong(out, r.shown ? kShown : 0);
    PutLong(out, static_cast<ULONG>(r.supportMask));
    PutField(out, r.folderId.data(), r.folderId.size());
    PutField(out, r.storeId.data(), r.storeId.size());
    for (const std::wstring *text : {&r.storeName, &r.folderName, &r.displayName}) {
        PutField(out, text->data(), text->size() * sizeof(wchar_t));
    }
    return out;
}

std::optional<ContainerRecord> ContainerList::Decode(const BYTE *data, ULONG cb)
{
    if (!data) {
        return std::nullopt;
    }
    Reader in(data, cb);
    ContainerRecord r;
    WORD version = 0;
    ULONG flags = 0;
    ULONG mask = 0;
    if (!in.Take(&version, sizeof version) || version != kVersion || !in.Take(r.key.data(), r.key.size()) ||
        !in.Take(&flags, sizeof flags) || !in.Take(&mask, sizeof mask) || !in.Field(r.folderId) ||
        !in.Field(r.storeId) || !in.Text(r.storeName) || !in.Text(r.folderName) || !in.Text(r.displayName) ||
        !in.AtEnd() || r.folderId.empty() || r.storeId.empty() || (flags & ~kShown)) {
        return std::nullopt;
    }
    r.shown = (flags & kShown) != 0;
    r.supportMask = static_cast<LONG>(mask);
    return r;
}

std::vector<ContainerRecord> ContainerList::Read(IMAPIProp *section)
{
    std::vector<ContainerRecord> out;
    LPSPropValue value = nullptr;
    if (FAILED(HrGetOneProp(section, kRecordsTag, &value))) {
        return out;
    }
    const SBinaryArray &list = value->Value.MVbin;
    for (ULONG i = 0; i < list.cValues; ++i) {
        auto record = Decode(list.lpbin[i].lpb, list.lpbin[i].cb);
        if (!record) {
            ContabLog::Write(L"skipped damaged container entry " + std::to_wstring(i) + L" of the profile section");
            continue;
        }
        bool duplicate = false;
        for (const auto &earlier : out) {
            duplicate = duplicate || earlier.key == record->key;
        }
        if (duplicate) {
            ContabLog::Write(L"skipped container entry " + std::to_wstring(i) + L": its key is taken");
            continue;
        }
        out.push_back(std::move(*record));
    }
    MAPIFreeBuffer(value);
    return out;
}

void ContainerList::Write(IMAPIProp *section, const std::vector<ContainerRecord> &records)
{
    std::vector<std::vector<BYTE>> encoded;
    std::vector<SBinary> bins;
    for (const auto &r : records) {
        encoded.push_back(Encode(r));
    }
    for (auto &e : encoded) {
        bins.push_back(SBinary{static_cast<ULONG>(e.size()), e.data()});
    }
    if (bins.empty()) {
        SizedSPropTagArray(1, tags) = {1, {kRecordsTag}};
        HResultError::Check(section->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr));
    } else {
        SPropValue v{};
        v.ulPropTag = kRecordsTag;
        v.Value.MVbin.cValues = static_cast<ULONG>(bins.size());
        v.Value.MVbin.lpbin = bins.data();
        HResultError::Check(HrSetOneProp(section, &v));
    }
    HResultError::Check(section->SaveChanges(KEEP_OPEN_READWRITE));
}

}  // namespace KvxContab
