#include "core/recordids.h"

#include <QSet>

#include <algorithm>
#include <limits>

namespace RecordIds {

namespace {

constexpr int kLimit = std::numeric_limits<int>::max();

// The lowest usable id that `held` does not report. Every id is tried at most once, so the search
// ends: with kNone when all are held.
int lowestFree(const std::function<bool(int)> &held)
{
    for (int id = 1; id < kLimit; ++id) {
        if (!held(id))
            return id;
    }
    return kNone;
}

} // namespace

bool isUsable(int id) { return id > 0 && id < kLimit; }

int take(int &next, const QList<int> &used, const IdTest &taken)
{
    const QSet<int> usedSet(used.begin(), used.end());
    const auto held = [&](int id) { return usedSet.contains(id) || (taken && taken(id)); };
    while (next < kLimit && held(next))
        ++next;
    if (next < kLimit)
        return next++;
    // At the end of the range the counter stays there, and each id is the lowest free one: the same
    // guard applies, or a caller that asks again for an id the guard refuses would get it for ever.
    return lowestFree(held);
}

int makeUnique(QList<int> &ids, int &next, const IdTest &taken, const IdTest &reserved)
{
    QSet<int> used;
    int highest = 0;
    for (const int id : ids) {
        if (isUsable(id)) {
            used.insert(id);
            highest = std::max(highest, id);
        }
    }
    const auto held = [&](int id) { return used.contains(id) || (taken && taken(id)) || (reserved && reserved(id)); };
    int fresh = highest + 1; // at most the limit, since highest is below it
    int changed = 0;
    QSet<int> seen;
    for (int &id : ids) {
        if (!isUsable(id) || seen.contains(id) || (reserved && reserved(id))) {
            while (fresh < kLimit && held(fresh))
                ++fresh;
            id = fresh < kLimit ? fresh++ : lowestFree(held);
            used.insert(id);
            ++changed;
        }
        seen.insert(id);
    }
    next = std::max(next, fresh);
    return changed;
}

} // namespace RecordIds
