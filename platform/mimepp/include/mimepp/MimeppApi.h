// Import/export decoration of the MIME library's classes (KVXMIME32.dll).
#pragma once

#ifdef KVX_MIMEPP_BUILD
#define MIMEPP_API __declspec(dllexport)
#else
#define MIMEPP_API __declspec(dllimport)
#endif
