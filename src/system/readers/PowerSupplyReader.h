#pragma once

// The machine's battery from /sys/class/power_supply.

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include "system/files/UniqueFd.h"
#include "system/readers/SystemFiles.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

// One supply's uevent properties, keys without the "POWER_SUPPLY_" prefix.
struct PowerSupply
{
    QString name;
    QHash<QString, QString> properties;
};

// The machine's power source in the terms the battery snapshot is built from.
struct PowerSourceReading
{
    std::optional<double> currentCapacity;
    std::optional<double> maxCapacity;
    QString state; // "AC Power" or "Battery Power"
    std::optional<qint64> timeToEmptyMinutes; // -1 while on AC or while unknown

    bool operator==(const PowerSourceReading &) const = default;
};

namespace PowerSupplyReader {

inline const QString acPower = QStringLiteral("AC Power");
inline const QString batteryPower = QStringLiteral("Battery Power");

// "POWER_SUPPLY_KEY=value" lines; other lines are ignored.
QHash<QString, QString> parseUevent(QByteArrayView text);

// The first supply (in the given order) of TYPE Battery, then of TYPE UPS, that is
// present and whose SCOPE is not Device: a mouse's or keyboard's battery is never the
// machine's. Absent when there is none.
std::optional<PowerSourceReading> evaluate(const QList<PowerSupply> &supplies);

// Reads <root>/sys/class/power_supply/*/uevent in name order.
QList<PowerSupply> readSupplies(const QString &root = QStringLiteral("/"));
std::optional<PowerSourceReading> read(const QString &root = QStringLiteral("/"));

// What read() gives, with the class folder and each supply's uevent kept open between
// reads (SystemFiles::KeptFile): every read lists the folder again, from its start, and
// a supply that is no longer listed lets go of its file. Reads may come from any thread.
class Source
{
public:
    explicit Source(const QString &root = QStringLiteral("/"));
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    QList<PowerSupply> readSupplies();
    std::optional<PowerSourceReading> read() { return evaluate(readSupplies()); }

private:
    const QString m_folder;
    std::mutex m_lock;
    UniqueFd m_folderFd; // the folder, kept open on sysfs only
    std::map<QString, std::unique_ptr<SystemFiles::KeptFile>> m_uevents;
};

} // namespace PowerSupplyReader
