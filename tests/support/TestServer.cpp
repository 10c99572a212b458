#include "TestServer.h"
namespace Korvex::Test {
TestServer::TestServer() {}
TestServer::~TestServer() {}
}
