// What CLocalizedDialog and CLocalizedMenu share: a static array they do not own, of entries they
// do own, each localised in array order (null entries are skipped). Internal to the library.
#pragma once

namespace Korvex::Util::LocalizedTable {

template <typename Entry>
void DeleteEntries(Entry **entries, unsigned int count)
{
    if (!entries) {
        return;
    }
    for (unsigned int i = 0; i < count; ++i) {
        delete entries[i];
        entries[i] = nullptr;
    }
}

template <typename Entry, typename Target>
int LocalizeEntries(Entry **entries, unsigned int count, Target target)
{
    if (!entries) {
        return 0;
    }
    for (unsigned int i = 0; i < count; ++i) {
        if (entries[i]) {
            entries[i]->OnLocalize(target);
        }
    }
    return 0;
}

}  // namespace Korvex::Util::LocalizedTable
