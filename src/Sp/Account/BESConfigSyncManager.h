// The process-wide manager of the BlackBerry server's handheld configuration of a mailbox. The
// configuration message in the store's "BlackBerryHandheldInfo" folder keeps it as properties
// (ids 0x6000 to 0x65FE); the server keeps a copy in the mailbox metadata section
// "kwc:besconfig". Uploads read the message and send its properties, the empty upload clears the
// server's copy, and a download writes the server's copy into the store (making the folder and
// its messages when they are missing) and marks the store's configuration initialised.
//   BESConfigSyncManager::GetInstance()->DownloadFromServer(context);
// The callers hold the context's BES configuration lock; every operation uses its own connection.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <msxml2.h>

#include "Mapi/BESConfigAttributes.h"

namespace Korvex::Rpc {
class KorvexConnection;
}
namespace Korvex::Store {
class IStoreContext;
}

namespace Korvex::Sync {

class BESConfigSyncManager {
public:
    static constexpr ULONG kFirstTag = 0x60000000;
    static constexpr ULONG kLastTag = 0x65FEFFFF;
    // The largest inflated configuration a download takes.
    static constexpr ULONG kMaxInflated = 16 * 1024 * 1024;

    static BESConfigSyncManager *GetInstance();

    HRESULT UploadToServer(Store::IStoreContext *context);
    HRESULT UploadEmptyConfigToServer(Store::IStoreContext *context);
    HRESULT DownloadFromServer(Store::IStoreContext *context);

    // The configuration message's properties of the range and the five types; large values are
    // read through their streams.
    HRESULT _ReadMAPIProperties(Mail::BESConfigAttributes &attributes, IMsgStore *store);
    // Writes the values into the configuration message, making the folder and the messages when
    // they are missing; the store is marked initialised.
    HRESULT _WriteMAPIProperties(const Mail::BESConfigAttributes &attributes, IMsgStore *store);
    // S_OK when the server took the section.
    HRESULT _Upload(const Mail::BESConfigAttributes &attributes, Store::IStoreContext *context,
                    Rpc::KorvexConnection *connection);
    // True when the server's answer was read whole (also an empty one).
    bool _Download(Mail::BESConfigAttributes &attributes, Store::IStoreContext *context,
                   Rpc::KorvexConnection *connection);
    // True when the answer's first pair is the compressed form; ok tells whether it could be read
    // (inflated and loaded) whole.
    bool _ProcessCompressed(IXMLDOMDocument2 *document, Mail::BESConfigAttributes &attributes, bool &ok);
    // Adds the pairs the query selects; pairs whose n is no hex number are skipped.
    static bool ParseAttributeNodes(const wchar_t *query, IXMLDOMDocument2 *document,
                                    Mail::BESConfigAttributes &attributes);
    HRESULT _SetBESConfigInitialized(IMsgStore *store);

    // The inflated text of the compressed pair's hex; false when it is no even-length hex, does
    // not inflate or inflates to more than kMaxInflated bytes.
    static bool Inflate(const std::wstring &hex, std::string &text);

private:
    BESConfigSyncManager() = default;
};

}  // namespace Korvex::Sync
