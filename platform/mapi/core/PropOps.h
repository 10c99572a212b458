// Property values: type checks, sizes, deep copies (contiguous or linked to a MAPI buffer),
// relocation and comparison. Every other part of the DLL goes through these.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapicode.h>

namespace KvxMapi {

class PropOps {
public:
    // The type a value really carries: an instance column (MVI_FLAG) holds one value of the base type.
    static ULONG ValueType(ULONG propTag);
    static bool IsKnownType(ULONG type);
    static bool IsMultiValued(ULONG type) { return (type & MV_FLAG) && !(type & MV_INSTANCE); }

    // Bytes a value needs beyond its SPropValue (rounded to 8), or an error for an unknown type.
    static SCODE ExtraBytes(const SPropValue &value, ULONG &cb);
    // ScCountProps / ScCopyProps / ScRelocProps.
    static SCODE CountProps(ULONG count, const SPropValue *props, ULONG &cb);
    static SCODE CopyProps(ULONG count, const SPropValue *props, void *dst, ULONG &cb);
    static SCODE RelocProps(ULONG count, SPropValue *props, const void *oldBase, const void *newBase,
                            ULONG &cb);
    // Copies one value, allocating what it points to with allocateMore linked to parent.
    static SCODE CopyMore(SPropValue &dst, const SPropValue &src, ALLOCATEMORE *allocateMore,
                          void *parent);
    // UlPropSize: bytes of the value itself (strings with their terminator).
    static ULONG ValueSize(const SPropValue &value);

    // Order of two values of one type (strings optionally ignoring case); values of different
    // types order by type.
    static int Compare(const SPropValue &a, const SPropValue &b, bool ignoreCase);
    // A relational operator applied to Compare; RELOP_RE and unknown operators never match.
    static bool Relate(int order, ULONG relop);
    // Content match of a string or binary value against a pattern value (FL_* fuzzy level).
    static bool Contains(const SPropValue &value, const SPropValue &pattern, ULONG fuzzyLevel);
    // Element i of a multi-valued value as a single value of the base type.
    static SPropValue Element(const SPropValue &mv, ULONG i);
    static ULONG ElementCount(const SPropValue &mv);
};

}  // namespace KvxMapi
