// Something that can describe itself in a dump of the pool's state.
#pragma once

#include <string>

struct IDumpable {
    virtual void Dump(std::wstring &out) = 0;
    virtual ~IDumpable() = default;
};
