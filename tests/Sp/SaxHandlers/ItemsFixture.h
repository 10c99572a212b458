// The mail, contact and note cases over a synced store: what the id mapper opens for a server id,
// and this process's downloads since the case's script began.
#pragma once

#include <string>

#include "../Sync/DeltaSyncFixture.h"

namespace Korvex::Test::ChangeTracking {

class ItemsFixture : public DeltaSyncTest {
protected:
    // The local message mapped to the server id; null when none opens.
    ComPtr<IMessage> Mapped(long id)
    {
        ULONG type = 0;
        IUnknown *object = nullptr;
        if (!m_context->GetIdMapper()->Get(id, &type, &object) || !object) {
            return ComPtr<IMessage>();
        }
        ComPtr<IUnknown> held(object);
        IMessage *message = nullptr;
        object->QueryInterface(IID_IMessage, reinterpret_cast<void **>(&message));
        return ComPtr<IMessage>(message);
    }
    // This process's GET requests whose path holds the text.
    size_t Downloads(const std::string &fragment) const
    {
        size_t count = 0;
        for (const Json::Value &record : m_script->Requests()) {
            count += record["path"].asString().find(fragment) != std::string::npos ? 1 : 0;
        }
        return count;
    }
};

}  // namespace Korvex::Test::ChangeTracking
