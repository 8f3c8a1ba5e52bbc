/*
 * Keeps one process-wide Endpoints record, default-built on first use, that active reads and
 * setActive overwrites.
 */
#include "core/endpoints.h"

namespace {
Endpoints &activeRecord()
{
    static Endpoints record;
    return record;
}
} // namespace

const Endpoints &Endpoints::active() { return activeRecord(); }

void Endpoints::setActive(const Endpoints &endpoints) { activeRecord() = endpoints; }
