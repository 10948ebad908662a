#pragma once

#include <QString>

#include <optional>

// "0 B", "1023 B", "1.5 KB", ... in 1024 steps up to TB.
QString formatBytes(quint64 bytes);
// "+1.5 KB", "-2 KB", "0 B".
QString formatSignedBytes(qint64 bytes);
// "43%", "Not reported" when absent.
QString formatPercent(std::optional<double> percent);
