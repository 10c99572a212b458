// The journal of a map writer killed at random: "A id" (a put begins), "P id localId" (it
// returned), "D id" (a removal begins), "R id" (it returned). Replayed over the rounds it keeps the
// pairs the map must hold, the ids whose removal returned, and the calls a kill cut short (neither
// required nor forbidden afterwards).
#pragma once

#include <windows.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Korvex::Test {

struct KillJournal {
    std::map<long, ULONG> committed;
    std::set<long> removed;
    std::set<long> uncertain;
    long nextId = 1000;

    // Lines of any other kind go to other(kind, id), in their place in the journal.
    template <class Other>
    void Replay(const std::vector<std::string> &lines, Other other)
    {
        long pendingPut = 0, pendingRemove = 0;
        for (const std::string &line : lines) {
            std::istringstream in(line);
            char kind = 0;
            long id = 0;
            in >> kind >> id;
            if (kind == 'A') {
                pendingPut = id;
                nextId = std::max(nextId, id + 1);
            } else if (kind == 'P') {
                ULONG localId = 0;
                in >> localId;
                committed[id] = localId;
                pendingPut = 0;
            } else if (kind == 'D') {
                pendingRemove = id;
            } else if (kind == 'R') {
                committed.erase(id);
                removed.insert(id);
                pendingRemove = 0;
            } else {
                other(kind, id);
            }
        }
        for (long id : {pendingPut, pendingRemove}) {
            if (id) {
                committed.erase(id);
                uncertain.insert(id);
            }
        }
    }
};

}  // namespace Korvex::Test
