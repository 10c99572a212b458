// Import/export decoration of the classes and data each deliverable shares with the others.
#pragma once

#ifdef KVXTOOLS_BUILD
#define KVXTOOLS_API __declspec(dllexport)
#else
#define KVXTOOLS_API __declspec(dllimport)
#endif

#ifdef KVXRPC_BUILD
#define KVXRPC_API __declspec(dllexport)
#else
#define KVXRPC_API __declspec(dllimport)
#endif

#ifdef KVXSTORE_BUILD
#define KVXSTORE_API __declspec(dllexport)
#else
#define KVXSTORE_API __declspec(dllimport)
#endif
