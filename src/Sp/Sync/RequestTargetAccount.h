// Stamps a server request with the account of the store it is made for, so that a delegate's
// store reads and writes its owner's mailbox:
//   Rpc::SyncRequest request(token);
//   SetRequestTargetAccount(&request, context);
#pragma once

namespace Korvex::Rpc {
class Request;
}
namespace Korvex::Store {
class IStoreContext;
}

namespace Korvex::Sync {

// The request names the store owner's account when the context knows it (the primary store's
// too); the answer is whether the store is the primary store. Null arguments change nothing.
bool SetRequestTargetAccount(Rpc::Request *request, Store::IStoreContext *context);

}  // namespace Korvex::Sync
