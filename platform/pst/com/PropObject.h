// The IMAPIProp part of the store's objects (store, folder, message, attachment): properties held
// in a PropBag, values the object computes itself, named properties from the store's map, property
// streams and copying. The derived object says where its properties live and what a change means
// (a folder writes it at once, a message keeps it until SaveChanges).
#pragma once

#include "CPropStream.h"
#include "NameLookup.h"
#include "PropCopy.h"
#include "Session.h"
#include "common/ComObject.h"
#include "common/ComPtr.h"

#include "store/PropBag.h"
#include "store/PropCodec.h"
#include "store/StoreError.h"

#include <mapidefs.h>
#include <mapiguid.h>
#include <mapiutil.h>

#include <mutex>
#include <optional>
#include <vector>

namespace KvxPst {

using KvxPlatform::ComObject;
using KvxPlatform::ComPtr;

template <typename Derived, typename Interface>
class PropObject : public ComObject<Derived, Interface> {
public:
    static constexpr bool kFreeThreaded = true;
    explicit PropObject(SessionPtr session) : m_session(std::move(session)) {}

    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR *lppMAPIError) override
    {
        if (!lppMAPIError) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lppMAPIError = nullptr;
        return S_OK;
    }

    STDMETHODIMP GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                          LPSPropValue *lppPropArray) override
    {
        if (!lpcValues || !lppPropArray) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lpcValues = 0;
        *lppPropArray = nullptr;
        return Guard([&]() -> HRESULT {
            std::lock_guard guard(m_lock);
            CheckUsable();
            Refresh();
            const bool unicode = (ulFlags & MAPI_UNICODE) != 0;
            std::vector<ULONG> tags;
            if (lpPropTagArray) {
                tags.assign(lpPropTagArray->aulPropTag, lpPropTagArray->aulPropTag + lpPropTagArray->cValues);
            } else {
                tags = AllTags(unicode);
            }
            const auto &alloc = m_session->alloc;
            LPSPropValue values = nullptr;
            if (FAILED(alloc.Allocate(static_cast<ULONG>(sizeof(SPropValue) * (tags.empty() ? 1 : tags.size())), values))) {
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
            bool errors = false;
            for (size_t i = 0; i < tags.size(); ++i) {
                const SCODE sc = ValueOf(tags[i], unicode, values, values[i]);
                if (FAILED(sc)) {
                    values[i] = SPropValue{};
                    values[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tags[i]));
                    values[i].Value.err = sc;
                    errors = true;
                }
            }
            *lpcValues = static_cast<ULONG>(tags.size());
            *lppPropArray = values;
            return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
        });
    }

    STDMETHODIMP GetPropList(ULONG ulFlags, LPSPropTagArray *lppPropTagArray) override
    {
        if (!lppPropTagArray) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lppPropTagArray = nullptr;
        return Guard([&]() -> HRESULT {
            std::lock_guard guard(m_lock);
            CheckUsable();
            Refresh();
            const std::vector<ULONG> tags = AllTags((ulFlags & MAPI_UNICODE) != 0);
            LPSPropTagArray out = nullptr;
            if (FAILED(m_session->alloc.Allocate(CbNewSPropTagArray(tags.size()), out))) {
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
            out->cValues = static_cast<ULONG>(tags.size());
            std::copy(tags.begin(), tags.end(), out->aulPropTag);
            *lppPropTagArray = out;
            return S_OK;
        });
    }

    STDMETHODIMP OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                              LPUNKNOWN *lppUnk) override
    {
        if (!lppUnk || !lpiid) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lppUnk = nullptr;
        return Guard([&]() -> HRESULT {
            std::lock_guard guard(m_lock);
            CheckUsable();
            if (*lpiid != IID_IStream) {
                return OpenObjectProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
            }
            const ULONG type = PROP_TYPE(ulPropTag);
            if (type != PT_BINARY && type != PT_UNICODE && type != PT_STRING8) {
                return MAPI_E_NO_SUPPORT;
            }
            const bool create = (ulFlags & MAPI_CREATE) != 0;
            const bool write = create || (ulFlags & MAPI_MODIFY) || (ulInterfaceOptions & (STGM_READWRITE | STGM_WRITE));
            if (write && !CanWrite()) {
                return MAPI_E_NO_ACCESS;
            }
            const ULONG id = PROP_ID(ulPropTag);
            if (IsComputed(id) && write) {
                return MAPI_E_COMPUTED;
            }
            std::vector<BYTE> bytes;
            if (!create) {
                std::optional<Cell> cell = IsComputed(id) ? Compute(id) : WholeStored(id);
                if (!cell || !PropCodec::Matches(cell->type, type)) {
                    return MAPI_E_NOT_FOUND;
                }
                bytes = CPropStream::BytesOf(*cell, type);
            }
            auto commit = [this, id, type](const std::vector<BYTE> &data) -> HRESULT {
                return Guard([&]() -> HRESULT {
                    std::lock_guard inner(m_lock);
                    CheckUsable();
                    if (data.size() > PropCodec::kMaxValueBytes) {
                        return MAPI_E_NOT_ENOUGH_MEMORY;
                    }
                    Bag().Set(id, CPropStream::CellOf(data, type));
                    Changed();
                    return S_OK;
                });
            };
            *lppUnk = CPropStream::New(std::move(bytes), write, std::move(commit),
                                       static_cast<IUnknown *>(static_cast<Interface *>(this)));
            return S_OK;
        });
    }

    STDMETHODIMP SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) override
    {
        if (lppProblems) {
            *lppProblems = nullptr;
        }
        if (cValues && !lpPropArray) {
            return MAPI_E_INVALID_PARAMETER;
        }
        return Guard([&]() -> HRESULT {
            std::lock_guard guard(m_lock);
            CheckUsable();
            if (!CanWrite()) {
                return MAPI_E_NO_ACCESS;
            }
            std::vector<SPropProblem> problems;
            for (ULONG i = 0; i < cValues; ++i) {
                const SPropValue &v = lpPropArray[i];
                const ULONG type = PROP_TYPE(v.ulPropTag);
                if (type == PT_NULL) {
                    continue;
                }
                SCODE sc = S_OK;
                Cell cell;
                if (PROP_ID(v.ulPropTag) == 0 || PROP_ID(v.ulPropTag) == PROP_ID_INVALID) {
                    sc = MAPI_E_INVALID_PARAMETER;
                } else if (IsComputed(PROP_ID(v.ulPropTag)) || !Settable(PROP_ID(v.ulPropTag))) {
                    sc = MAPI_E_COMPUTED;
                } else {
                    sc = PropCodec::Encode(v, cell);
                }
                if (FAILED(sc)) {
                    problems.push_back({i, v.ulPropTag, sc});
                    continue;
                }
                Bag().Set(PROP_ID(v.ulPropTag), std::move(cell));
            }
            Changed();
            return Problems(problems, lppProblems);
        });
    }

    STDMETHODIMP DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray *lppProblems) override
    {
        if (lppProblems) {
            *lppProblems = nullptr;
        }
        if (!lpPropTagArray) {
            return MAPI_E_INVALID_PARAMETER;
        }
        return Guard([&]() -> HRESULT {
            std::lock_guard guard(m_lock);
            CheckUsable();
            if (!CanWrite()) {
                return MAPI_E_NO_ACCESS;
            }
            std::vector<SPropProblem> problems;
            for (ULONG i = 0; i < lpPropTagArray->cValues; ++i) {
                const ULONG tag = lpPropTagArray->aulPropTag[i];
                if (IsComputed(PROP_ID(tag)) || !Settable(PROP_ID(tag))) {
                    problems.push_back({i, tag, MAPI_E_COMPUTED});
                    continue;
                }
                Bag().Remove(PROP_ID(tag));
            }
            Changed();
            return Problems(problems, lppProblems);
        });
    }

    STDMETHODIMP CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG,
                        LPMAPIPROGRESS, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                        LPSPropProblemArray *lppProblems) override
    {
        if (lppProblems) {
            *lppProblems = nullptr;
        }
        return Guard([&]() -> HRESULT {
            ComPtr<IMAPIProp> dest;
            StoreError::Check(PropCopy::Destination(lpInterface, lpDestObj, dest));
            if (static_cast<IMAPIProp *>(this) == dest.Get()) {
                return MAPI_E_NO_ACCESS;
            }
            std::vector<ULONG> tags;
            {
                std::lock_guard guard(m_lock);
                CheckUsable();
                for (ULONG tag : AllTags(true)) {
                    if (!PropCopy::Excluded(tag, lpExcludeProps) && !PropCopy::NotCopied(tag)) {
                        tags.push_back(tag);
                    }
                }
            }
            HRESULT hr = PropCopy::Properties(this, tags, dest.Get(), ulFlags, m_session->alloc, lppProblems);
            if (FAILED(hr)) {
                return hr;
            }
            PropCopy::Parts parts;
            parts.recipients = !PropCopy::Excluded(PR_MESSAGE_RECIPIENTS, lpExcludeProps);
            parts.attachments = !PropCopy::Excluded(PR_MESSAGE_ATTACHMENTS, lpExcludeProps);
            parts.embedded = !PropCopy::Excluded(PR_ATTACH_DATA_OBJ, lpExcludeProps);
            parts.contents = !PropCopy::Excluded(PR_CONTAINER_CONTENTS, lpExcludeProps);
            parts.associated = !PropCopy::Excluded(PR_FOLDER_ASSOCIATED_CONTENTS, lpExcludeProps);
            parts.hierarchy = !PropCopy::Excluded(PR_CONTAINER_HIERARCHY, lpExcludeProps);
            for (ULONG i = 0; i < ciidExclude && rgiidExclude; ++i) {
                if (rgiidExclude[i] == IID_IMessage) {
                    parts.recipients = parts.attachments = parts.embedded = false;
                }
                if (rgiidExclude[i] == IID_IMAPIFolder || rgiidExclude[i] == IID_IMAPIContainer) {
                    parts.contents = parts.associated = parts.hierarchy = false;
                }
            }
            const HRESULT sub = CopyParts(dest.Get(), parts, ulFlags);
            return FAILED(sub) ? sub : hr;
        });
    }

    STDMETHODIMP CopyProps(LPSPropTagArray lpIncludeProps, ULONG, LPMAPIPROGRESS, LPCIID lpInterface,
                           LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems) override
    {
        if (lppProblems) {
            *lppProblems = nullptr;
        }
        if (!lpIncludeProps) {
            return MAPI_E_INVALID_PARAMETER;
        }
        return Guard([&]() -> HRESULT {
            ComPtr<IMAPIProp> dest;
            StoreError::Check(PropCopy::Destination(lpInterface, lpDestObj, dest));
            std::vector<ULONG> tags;
            PropCopy::Parts parts;
            for (ULONG i = 0; i < lpIncludeProps->cValues; ++i) {
                const ULONG tag = lpIncludeProps->aulPropTag[i];
                if (PROP_ID(tag) == PROP_ID(PR_MESSAGE_RECIPIENTS)) {
                    parts.recipients = true;
                } else if (PROP_ID(tag) == PROP_ID(PR_MESSAGE_ATTACHMENTS)) {
                    parts.attachments = true;
                } else if (tag == PR_ATTACH_DATA_OBJ) {
                    parts.embedded = true;
                } else if (PROP_ID(tag) == PROP_ID(PR_CONTAINER_CONTENTS)) {
                    parts.contents = true;
                } else if (PROP_ID(tag) == PROP_ID(PR_FOLDER_ASSOCIATED_CONTENTS)) {
                    parts.associated = true;
                } else if (PROP_ID(tag) == PROP_ID(PR_CONTAINER_HIERARCHY)) {
                    parts.hierarchy = true;
                } else if (!PropCopy::NotCopied(tag)) {
                    tags.push_back(tag);
                }
            }
            HRESULT hr = PropCopy::Properties(this, tags, dest.Get(), ulFlags, m_session->alloc, lppProblems);
            if (FAILED(hr)) {
                return hr;
            }
            const HRESULT sub = CopyParts(dest.Get(), parts, ulFlags);
            return FAILED(sub) ? sub : hr;
        });
    }

    STDMETHODIMP GetNamesFromIDs(LPSPropTagArray *lppPropTags, LPGUID lpPropSetGuid, ULONG,
                                 ULONG *lpcPropNames, LPMAPINAMEID **lpppPropNames) override
    {
        return NameLookup::NamesFromIds(*m_session, lppPropTags, lpPropSetGuid, lpcPropNames, lpppPropNames);
    }

    STDMETHODIMP GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID *lppPropNames, ULONG ulFlags,
                                 LPSPropTagArray *lppPropTags) override
    {
        return NameLookup::IdsFromNames(*m_session, cPropNames, lppPropNames, ulFlags, lppPropTags);
    }

protected:
    // Where the object's properties are.
    virtual PropBag &Bag() = 0;
    // Values the object computes (entry ids, counts, ...): an id the object always computes.
    virtual bool IsComputed(ULONG id) const = 0;
    virtual std::optional<Cell> Compute(ULONG id) = 0;
    virtual const std::vector<ULONG> &ComputedIds() const = 0;
    // Ids the caller may not set or delete although the object does not compute them.
    virtual bool Settable(ULONG) const { return true; }
    virtual bool CanWrite() const { return true; }
    // After SetProps, DeleteProps or a committed stream.
    virtual void Changed() {}
    // Before a read: takes in what another object of the file (in any process) wrote since the
    // properties were read, for an object whose changes are written at once.
    virtual void Refresh() {}
    // Throws when the object can no longer be used (saved without KEEP_OPEN, logged off).
    virtual void CheckUsable() const
    {
        if (m_session->loggedOff) {
            throw StoreError(MAPI_E_INVALID_OBJECT);
        }
    }
    // A lazy value read whole.
    virtual Cell Whole(ULONG id, const Cell &cell) = 0;
    virtual HRESULT OpenObjectProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN *) { return MAPI_E_INTERFACE_NOT_SUPPORTED; }
    virtual HRESULT CopyParts(IMAPIProp *, const PropCopy::Parts &, ULONG) { return S_OK; }

    std::optional<Cell> WholeStored(ULONG id)
    {
        const Cell *c = Bag().Find(id);
        if (!c) {
            return std::nullopt;
        }
        return c->Lazy() ? Whole(id, *c) : *c;
    }

    std::vector<ULONG> AllTags(bool unicode)
    {
        std::vector<ULONG> tags;
        auto add = [&](ULONG id, ULONG type) {
            if ((type & ~MV_FLAG) == PT_UNICODE && !unicode) {
                type = (type & MV_FLAG) | PT_STRING8;
            }
            tags.push_back(PROP_TAG(type, id));
        };
        for (ULONG id : ComputedIds()) {
            if (auto c = Compute(id)) {
                add(id, c->type);
            }
        }
        for (const auto &[id, cell] : Bag().Cells()) {
            if (!IsComputed(id)) {
                add(id, cell.type);
            }
        }
        return tags;
    }

    SCODE ValueOf(ULONG tag, bool unicode, void *parent, SPropValue &out)
    {
        const ULONG id = PROP_ID(tag);
        std::optional<Cell> cell;
        if (IsComputed(id)) {
            cell = Compute(id);
        } else if (const Cell *stored = Bag().Find(id)) {
            if (stored->Size() > PropCodec::kMaxInlineBytes) {
                return PropCodec::Matches(stored->type, PROP_TYPE(tag)) ? MAPI_E_NOT_ENOUGH_MEMORY : MAPI_E_NOT_FOUND;
            }
            cell = stored->Lazy() ? Whole(id, *stored) : *stored;
        }
        if (!cell) {
            return MAPI_E_NOT_FOUND;
        }
        return PropCodec::Decode(*cell, id, PROP_TYPE(tag), unicode, m_session->alloc, parent, out);
    }

    HRESULT Problems(const std::vector<SPropProblem> &problems, LPSPropProblemArray *out)
    {
        if (!out || problems.empty()) {
            return S_OK;
        }
        LPSPropProblemArray array = nullptr;
        if (FAILED(m_session->alloc.Allocate(CbNewSPropProblemArray(problems.size()), array))) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        array->cProblem = static_cast<ULONG>(problems.size());
        std::copy(problems.begin(), problems.end(), array->aProblem);
        *out = array;
        return S_OK;
    }

    SessionPtr m_session;
    std::recursive_mutex m_lock;
};

}  // namespace KvxPst
