#pragma once

#include <QList>

#include <functional>

// The ids of the launcher's records (profiles, builds): positive, unique, and below the largest
// int, which is never kept or handed out since no id could follow it. A build's id names its
// folder under "builds", and a negative id stands for "no build".
namespace RecordIds {

// Whether an id is held outside the records (a build's folder, an id the build index names).
using IdTest = std::function<bool(int)>;

inline constexpr int kNone = -1;

bool isUsable(int id);

// The next id to hand out, never one that `used` holds or `taken` reports: the running counter
// `next` while it stays in range, otherwise the lowest such id. kNone only when every usable id is
// held: the caller refuses what needed it.
int take(int &next, const QList<int> &used, const IdTest &taken = {});

// Ids that are unusable, repeat an earlier one, or that `reserved` reports (ids no record may keep,
// whatever its file says) get fresh ids in list order: above the highest while that stays in
// range, the lowest free ones after that, never one `taken` reports. Returns how many changed;
// `next` ends above every id.
int makeUnique(QList<int> &ids, int &next, const IdTest &taken = {}, const IdTest &reserved = {});

} // namespace RecordIds
