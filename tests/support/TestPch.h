// Headers nearly every test source includes, precompiled once per build tree for all test code:
// they are most of a test source's compile time. Test sources still include what they use.
#pragma once

#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
