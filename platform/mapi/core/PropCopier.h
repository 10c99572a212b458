// CopyTo / CopyProps between two IMAPIProp objects: the properties of the source (all of them less
// the excluded ones, or only the included ones) are read and set on the destination.
#pragma once

#include "Allocators.h"

#include <windows.h>
#include <mapidefs.h>

#include <vector>

namespace KvxMapi {

class PropCopier {
public:
    // Interfaces a property object may be copied to.
    static bool IsPropInterface(const IID *iid);
    // Tags of the source to copy: include list, or everything not excluded. Tags of type
    // PT_OBJECT are left to the caller (sub-objects).
    static SCODE SelectTags(IMAPIProp *source, const SPropTagArray *include, const SPropTagArray *exclude,
                            std::vector<ULONG> &tags, std::vector<ULONG> *objects,
                            const Allocators &alloc);
    // Copies the listed properties; MAPI_NOREPLACE keeps properties the destination has, MAPI_MOVE
    // deletes them from the source afterwards.
    static SCODE Copy(IMAPIProp *source, const std::vector<ULONG> &tags, IMAPIProp *dest, ULONG flags,
                      const Allocators &alloc, LPSPropProblemArray *problems);
    // QueryInterface of the destination for lpInterface (null meaning IMAPIProp).
    static SCODE DestinationProp(const IID *iid, void *dest, IMAPIProp **out);
    // CopyTo with its excluded interfaces: MAPI_E_INVALID_PARAMETER for a count without a list; S_OK
    // with the problems cleared when they name IMAPIProp or the object's own interface (nothing is
    // left to copy); else what copy answers.
    template <class Copy>
    static SCODE CopyUnlessExcluded(ULONG count, const IID *iids, REFIID own, LPSPropProblemArray *problems,
                                    Copy copy)
    {
        const SCODE excluded = CheckExcluded(count, iids, own, problems);
        return excluded == S_OK ? copy() : (excluded == S_FALSE ? S_OK : excluded);
    }

private:
    // MAPI_E_INVALID_PARAMETER, S_FALSE when nothing is left to copy, else S_OK.
    static SCODE CheckExcluded(ULONG count, const IID *iids, REFIID own, LPSPropProblemArray *problems);
};

}  // namespace KvxMapi
