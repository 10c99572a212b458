// The inflating read stream on the architecture it was built for: zlib is started with the
// library's own version and stream size, so the whole sync-flushed text comes back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Provider/KReadSequentialStreamT.h"
#include "SyncFlushDeflate.h"

namespace Korvex::Test {

TEST(InflatingStream, SyncFlushedTextWithoutEndComesBackFromTheFirstRead)
{
    const std::string text = Korvex::Test::SampleText(150000);
    std::vector<unsigned char> bytes = SyncFlushDeflate(text);
    ASSERT_LE(bytes.size(), 200000u);
    auto stream = std::make_unique<Store::KReadSequentialStreamT<200000>>();
    ASSERT_TRUE(stream->Init(bytes.data(), static_cast<ULONG>(bytes.size())));
    std::vector<char> buffer(200000);
    ULONG read = 0;
    ASSERT_EQ(S_OK, stream->Read(buffer.data(), 200000, &read));
    EXPECT_EQ(150000u, read);
    EXPECT_TRUE(std::string(buffer.data(), read) == text);
    EXPECT_EQ(S_FALSE, stream->Read(buffer.data(), 200000, &read));
    EXPECT_EQ(0u, read);
    EXPECT_TRUE(stream->End());
}

}  // namespace Korvex::Test
