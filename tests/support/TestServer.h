// The loopback test server (tests/server) as seen from a test under Wine.
#pragma once
#include <string>
namespace Korvex::Test {
class TestServer {
public:
    TestServer();
    ~TestServer();
    unsigned short Port() const { return m_port; }
private:
    unsigned short m_port = 0;
};
}
