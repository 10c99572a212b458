// Whole MAPI structures written into the log as comment lines: the tags a call asks for, property
// values, rows, recipients, restrictions, entry lists, binary buffers, certificates, XML nodes and
// the flag words of MAPI calls. Each dump tests its comment level before it builds any text, so a
// dump with the detail switches off costs one test. The dumps raise nothing; a failing MAPI call
// inside an object dump gives the error line "failed(%x)".
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <msxml2.h>

#include "KvxExports.h"

KVXTOOLS_API void DumpPropTag(ULONG tag, ULONG level);
KVXTOOLS_API void DumpPropTags(const SPropTagArray *tags, ULONG level);
KVXTOOLS_API void DumpPropTags(IMAPIProp *object, ULONG level);
KVXTOOLS_API void DumpPropValues(ULONG level, ULONG count, const SPropValue *values, bool toSummary);
KVXTOOLS_API void DumpPropValues(ULONG level, IMAPIProp *object, bool toSummary);
KVXTOOLS_API void DumpPropValue(const SPropValue *value);
KVXTOOLS_API void DumpRows(const SRowSet *rows, ULONG level, bool toSummary);
KVXTOOLS_API void DumpAddrList(const ADRLIST *list);
KVXTOOLS_API void DumpRestriction(const SRestriction *restriction, ULONG level);
KVXTOOLS_API void DumpEntryList(const SBinaryArray *entries);
// kind 0x8000 writes an error line and 0x4000 a warning line (with the caller's source, function
// and line); any other kind a comment.
KVXTOOLS_API void DumpBinary(const wchar_t *prefix, ULONG kind, const wchar_t *sourceFile, const wchar_t *function,
                             int line, ULONG size, const BYTE *bytes, ULONG limit);
KVXTOOLS_API void DumpPR_USER_X509_CERTIFICATE(const SPropValue *value);
KVXTOOLS_API void DumpXml(IXMLDOMNode *node);
KVXTOOLS_API void DumpStatus(ULONG status);
KVXTOOLS_API void DumpObjectType(ULONG objectType);
KVXTOOLS_API void DumpFolderType(ULONG folderType);
KVXTOOLS_API void DumpCreateFolderFlags(ULONG flags);
KVXTOOLS_API void DumpSaveChangesFlags(ULONG flags);
KVXTOOLS_API void DumpFlushQueuesFlags(ULONG flags);
