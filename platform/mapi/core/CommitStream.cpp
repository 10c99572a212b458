#include "CommitStream.h"

namespace KvxMapi {

CommitStream::CommitStream(std::span<const BYTE> initial, Sink sink)
    : m_bytes(Streams::MemoryStream::New(initial)), m_sink(std::move(sink))
{
}

CommitStream::~CommitStream() { m_bytes->Release(); }

}  // namespace KvxMapi
