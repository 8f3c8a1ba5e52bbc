#include "versions/diskwork.h"

QThreadPool *diskWorkPool()
{
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(1); // in order
        // A save under way is never cut short by the program's end.
        qAddPostRoutine([] { diskWorkPool()->waitForDone(); });
        return created;
    }();
    return pool;
}

void startDiskWork(std::function<void()> task) { diskWorkPool()->start(std::move(task)); }
