#pragma once

#include <QJsonValue>

#include <optional>

// A byte size as a download catalogue or runtime manifest gives it. JSON numbers are doubles:
// only whole numbers from 0 to 2^53 stand for a size exactly, so anything else (negative,
// fractional, huge, not a number at all) is refused instead of being converted blindly. A
// missing size is 0, which means "unknown".
inline std::optional<qint64> catalogByteSize(const QJsonValue &value)
{
    constexpr qint64 kLargest = qint64(1) << 53;
    if (value.isUndefined() || value.isNull())
        return qint64(0);
    if (!value.isDouble())
        return std::nullopt;
    const qint64 size = value.toInteger(-1); // -1 also for values that are not whole
    if (size < 0 || size > kLargest)
        return std::nullopt;
    return size;
}
