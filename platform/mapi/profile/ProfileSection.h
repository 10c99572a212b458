// One profile section in the registry (see PropertyCodec for the value layout). Every read goes to
// the registry, every write reaches it at once, so that all processes see one state.
#pragma once

#include "common/HResultError.h"

#include <windows.h>
#include <mapidefs.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KvxMapi::Profiles {

using KvxPlatform::HResultError;

// A snapshot of a section: its values in one MAPI buffer. A value whose data does not fit its type
// is there as a PT_ERROR value with MAPI_E_CORRUPT_DATA, and listed in Problems().
class SectionContents {
public:
    struct Problem {
        std::wstring valueName;
        SCODE code;
    };

    SectionContents();
    ULONG Count() const { return m_count; }
    const SPropValue *Values() const { return m_values.get(); }
    const std::vector<Problem> &Problems() const { return m_problems; }

    // By property id, whatever its type.
    const SPropValue *Find(ULONG tag) const;
    // Wide text of a string property of either width; nullopt when absent.
    std::optional<std::wstring> Text(ULONG tag) const;
    std::optional<ULONG> Long(ULONG tag) const;
    std::optional<std::vector<BYTE>> Binary(ULONG tag) const;

private:
    friend class ProfileSection;
    struct FreeBuffer {
        void operator()(SPropValue *p) const;
    };
    std::unique_ptr<SPropValue, FreeBuffer> m_values;
    ULONG m_count = 0;
    std::vector<Problem> m_problems;
};

class ProfileSection {
public:
    ProfileSection(std::wstring profile, const MAPIUID &uid) : m_profile(std::move(profile)), m_uid(uid) {}

    const std::wstring &Profile() const { return m_profile; }
    const MAPIUID &Uid() const { return m_uid; }
    std::wstring KeyPath() const;

    bool Exists() const;
    // Throws HResultError.
    void Create() const;
    void Destroy() const;
    // An empty snapshot for a section that does not exist; throws HResultError.
    SectionContents Read() const;
    // The problem code of one value (MAPI_E_INVALID_TYPE, MAPI_E_INVALID_PARAMETER), S_OK when written;
    // throws HResultError when the registry refuses. The section is created when missing.
    SCODE Write(const SPropValue &value) const;
    // Throws on the first value that cannot be written.
    void WriteAll(ULONG count, const SPropValue *values) const;
    // S_OK, or MAPI_E_NOT_FOUND when the section holds no value of that id.
    SCODE Remove(ULONG tag) const;

private:
    std::wstring m_profile;
    MAPIUID m_uid;
};

}  // namespace KvxMapi::Profiles
