/*
 * Reads each uevent file in the power_supply class folder into a key/value map and turns the maps
 * into one reading: whether the machine runs on mains or battery power, the battery's charge and
 * the minutes left. evaluate picks the first present, system-scoped Battery, or else UPS. It
 * decides on mains power from the Mains or USB supplies, or from the battery's status when there
 * is none. Source keeps the folder and each uevent file open between calls, under a mutex.
 */
#include "system/readers/PowerSupplyReader.h"

#include "system/files/DirectoryReader.h"
#include "system/readers/SystemFiles.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace PowerSupplyReader {

namespace {

std::optional<qint64> integer(const PowerSupply &supply, const QString &key)
{
    const auto it = supply.properties.constFind(key);
    if (it == supply.properties.cend())
        return std::nullopt;
    return SystemFiles::parseSigned(it->toLatin1());
}

bool isPresent(const PowerSupply &supply)
{
    const auto present = integer(supply, QStringLiteral("PRESENT"));
    return !present || *present != 0; // supplies without the attribute are there
}

bool isDeviceScoped(const PowerSupply &supply)
{
    // Supplies with SCOPE=Device are left out of both the battery choice and the mains check; the
    // comparison ignores case.
    return supply.properties.value(QStringLiteral("SCOPE")).compare(u"Device", Qt::CaseInsensitive) == 0;
}

QString type(const PowerSupply &supply)
{
    return supply.properties.value(QStringLiteral("TYPE"));
}

// A now / full pair when both are counts and the full figure is above 0.
bool capacityPair(const PowerSupply &battery, const QString &nowKey, const QString &fullKey,
                  PowerSourceReading &reading)
{
    const auto now = integer(battery, nowKey);
    const auto full = integer(battery, fullKey);
    // A negative now, or a full of 0 or less, is refused, so the next pair or the percentage is
    // tried.
    if (!now || !full || *now < 0 || *full <= 0)
        return false;
    reading.currentCapacity = double(*now);
    reading.maxCapacity = double(*full);
    return true;
}

std::optional<qint64> minutesFrom(const std::optional<qint64> &amount, const std::optional<qint64> &rate)
{
    // Needs an amount of 0 or more and a rate other than 0. For example, ENERGY_NOW 30000000 over
    // POWER_NOW 15000000 is 2 hours, which is 120 minutes.
    if (!amount || !rate || *amount < 0 || *rate == 0)
        return std::nullopt;
    // Some drivers report the discharge rate as a negative figure.
    const double minutes = double(*amount) / std::abs(double(*rate)) * 60.0;
    if (!std::isfinite(minutes) || minutes > 1e12)
        return std::nullopt;
    return qint64(minutes);
}

} // namespace

QHash<QString, QString> parseUevent(QByteArrayView text)
{
    QHash<QString, QString> properties;
    const QString content = QString::fromUtf8(text);
    for (QStringView line : QStringView(content).split(u'\n')) {
        if (!line.startsWith(u"POWER_SUPPLY_"))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        // 13 is the length of "POWER_SUPPLY_". "POWER_SUPPLY_CAPACITY=85" gives the key "CAPACITY"
        // and the value "85", and a later duplicate key replaces an earlier one.
        const QStringView key = line.sliced(13, eq - 13);
        if (key.isEmpty())
            continue;
        properties.insert(key.toString(), line.sliced(eq + 1).trimmed().toString());
    }
    return properties;
}

std::optional<PowerSourceReading> evaluate(const QList<PowerSupply> &supplies)
{
    const PowerSupply *battery = nullptr;
    // Battery is searched for across all supplies first; UPS is tried only when no battery
    // qualifies.
    for (const QString &wanted : {QStringLiteral("Battery"), QStringLiteral("UPS")}) {
        for (const PowerSupply &supply : supplies) {
            if (type(supply) == wanted && isPresent(supply) && !isDeviceScoped(supply)) {
                battery = &supply;
                break;
            }
        }
        if (battery)
            break;
    }
    if (!battery)
        return std::nullopt;

    PowerSourceReading reading;
    // The ENERGY pair comes before the CHARGE pair. With neither, CAPACITY is taken as a
    // percentage out of 100.
    if (!capacityPair(*battery, QStringLiteral("ENERGY_NOW"), QStringLiteral("ENERGY_FULL"), reading)
        && !capacityPair(*battery, QStringLiteral("CHARGE_NOW"), QStringLiteral("CHARGE_FULL"), reading)) {
        const auto capacity = integer(*battery, QStringLiteral("CAPACITY"));
        if (capacity && *capacity >= 0) {
            reading.currentCapacity = double(*capacity);
            reading.maxCapacity = 100.0;
        }
    }

    bool anyMains = false;
    bool online = false;
    for (const PowerSupply &supply : supplies) {
        const QString t = type(supply);
        if ((t == u"Mains" || t == u"USB") && !isDeviceScoped(supply)) {
            anyMains = true;
            // A single online Mains or USB supply is enough for mains power; a missing or
            // unreadable ONLINE counts as 0.
            if (integer(supply, QStringLiteral("ONLINE")).value_or(0) == 1)
                online = true;
        }
    }
    // With no supply of a mains type, the battery's status decides. Any status other than
    // Charging, Full or Not charging means battery power.
    if (!anyMains) {
        const QString status = battery->properties.value(QStringLiteral("STATUS"));
        online = status == u"Charging" || status == u"Full" || status == u"Not charging";
    }
    reading.state = online ? acPower : batteryPower;

    // -1 stays when on mains power, or when no figure gives minutes.
    reading.timeToEmptyMinutes = -1;
    if (!online) {
        std::optional<qint64> minutes;
        // The driver's own estimate in seconds comes first (5400 seconds is 90 minutes). After it
        // comes energy over power, then charge over current.
        if (const auto seconds = integer(*battery, QStringLiteral("TIME_TO_EMPTY_NOW")); seconds && *seconds >= 0)
            minutes = *seconds / 60;
        if (!minutes)
            minutes = minutesFrom(integer(*battery, QStringLiteral("ENERGY_NOW")),
                                  integer(*battery, QStringLiteral("POWER_NOW")));
        if (!minutes)
            minutes = minutesFrom(integer(*battery, QStringLiteral("CHARGE_NOW")),
                                  integer(*battery, QStringLiteral("CURRENT_NOW")));
        if (minutes)
            reading.timeToEmptyMinutes = *minutes;
    }
    return reading;
}

namespace {

QString supplyFolder(const QString &root)
{
    return SystemFiles::pathBelow(root, QStringLiteral("sys/class/power_supply"));
}

// Every entry: one that is not a device's folder has no uevent and is passed over.
QStringList entryNames(DirectoryReader folder)
{
    QStringList names;
    while (const dirent *e = folder.next())
        names.append(QFile::decodeName(e->d_name));
    std::sort(names.begin(), names.end()); // the same order whatever the locale
    return names;
}

QStringList entryNames(const QString &folder)
{
    return entryNames(DirectoryReader::openPath(QFile::encodeName(folder).constData()));
}

} // namespace

QList<PowerSupply> readSupplies(const QString &root)
{
    const QString folder = supplyFolder(root);
    const QStringList names = entryNames(folder);
    QList<PowerSupply> supplies;
    for (const QString &name : names) {
        // The uevent text is capped at 64 KiB, and an entry whose file cannot be read is skipped.
        const auto text = SystemFiles::readSmallFile(folder + u'/' + name + QStringLiteral("/uevent"), 64 * 1024);
        if (!text)
            continue;
        supplies.append(PowerSupply{name, parseUevent(*text)});
    }
    return supplies;
}

std::optional<PowerSourceReading> read(const QString &root)
{
    return evaluate(readSupplies(root));
}

Source::Source(const QString &root) : m_folder(supplyFolder(root))
{}

QList<PowerSupply> Source::readSupplies()
{
    // The lock covers the folder descriptor and m_uevents for the whole call, so calls from
    // several threads take turns.
    const std::lock_guard lock(m_lock);
    QStringList names;
    // The folder is kept open only when fstatfs shows sysfs. Otherwise this call lists it by path,
    // and the next call tries to open it again.
    if (!m_folderFd) {
        UniqueFd fd(::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct statfs fs;
        if (fd && ::fstatfs(fd.get(), &fs) == 0 && fs.f_type == SYSFS_MAGIC)
            m_folderFd = std::move(fd);
    }
    names = m_folderFd ? entryNames(DirectoryReader::duplicate(m_folderFd.get())) : entryNames(m_folder);
    QList<PowerSupply> supplies;
    std::map<QString, std::unique_ptr<SystemFiles::KeptFile>> kept;
    for (const QString &name : names) {
        // A file kept from the last call is moved from m_uevents into kept. Once kept replaces
        // m_uevents, the files of supplies that are gone are dropped, and each new name gets a new
        // KeptFile.
        auto file = m_uevents.extract(name);
        std::unique_ptr<SystemFiles::KeptFile> uevent = file.empty()
            ? std::make_unique<SystemFiles::KeptFile>(m_folder + u'/' + name + QStringLiteral("/uevent"), 64 * 1024)
            : std::move(file.mapped());
        const auto text = uevent->read();
        kept.emplace(name, std::move(uevent));
        if (!text)
            continue;
        supplies.append(PowerSupply{name, parseUevent(*text)});
    }
    m_uevents = std::move(kept);
    return supplies;
}

} // namespace PowerSupplyReader
