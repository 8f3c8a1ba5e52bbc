#pragma once

#include <QString>

#include <functional>

// A failed write, on purpose: the one place where a test makes the n-th write of one of the
// launcher's own files fail the way a full disk (or, on Windows, a file held by another program)
// makes it fail. Every writer of the data files, the build index and its markers asks here before
// it commits; nothing is armed in a normal run, so each ask is one lock-free load.
namespace WriteFaults {

// From now on, the `nth` write (1 = the next one) of any file whose name (last path segment) is
// `fileName` fails; the writes before and after it succeed. `times` > 1 fails that many writes in
// a row from the n-th on. Arming a name again replaces its earlier arming.
void failWrite(const QString &fileName, int nth = 1, int times = 1);
// From now on, `action` runs once, on the writer's thread, when the next write of `fileName` is
// asked about (before it is made): a test makes something happen at that very step.
void beforeWrite(const QString &fileName, std::function<void()> action);
// Disarms every name.
void clear();
// How many writes of `fileName` were asked about since it was armed (failed ones included).
int writesSeen(const QString &fileName);

// Asked by a writer just before it commits `path`: true when this write is to fail. The writer
// then leaves the previous file whole, exactly as on a real failure.
bool shouldFail(const QString &path);

} // namespace WriteFaults
