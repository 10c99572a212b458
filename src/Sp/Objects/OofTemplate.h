// The out-of-office template message of a store in the BES edition: the Inbox's hidden message
// whose body is the server's reply text. Reading its body gives the server's current text, and
// saving it sends its text to the server.
//   if (OofTemplate::IsTemplate(store, inner)) hr = OofTemplate::ServerReplyStream(store, &stream);
#pragma once

#include <windows.h>
#include <mapidefs.h>

namespace Korvex::Store {

class KorvexMsgStore;

namespace OofTemplate {

// True in the BES edition with sync on for the process when message is the store's template.
bool IsTemplate(KorvexMsgStore *store, IMessage *message);
// A new memory stream at its start holding the server's reply text and its terminating zero.
HRESULT ServerReplyStream(KorvexMsgStore *store, IStream **out);
// Sends the template's body to the server as the reply text; failures are logged.
HRESULT SendReply(KorvexMsgStore *store, IMessage *message);

}  // namespace OofTemplate
}  // namespace Korvex::Store
