#pragma once

#include <QLoggingCategory>

// Sign-in log lines. They never carry a password, token, code or sign-in page address.
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
