/*
 * Keeps at most one pending poker settlement per account id as a single compact JSON object under
 * one settings key. storedObject reads and checks that text. load decodes each entry and skips the
 * ones that do not decode. record and clear rewrite the whole object from storedObject, so entries
 * that do not decode are written back unchanged. save replaces the stored object with the given
 * map.
 */
#include "poker/PokerSettlementJournal.h"

#include "system/Settings.h"
#include "system/StrictJson.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPokerJournal, "tambrel.poker.journal")

QJsonObject PendingPokerSettlement::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("requestedDelta"), requestedDelta},
        {QStringLiteral("tableBalance"), tableBalance},
    };
}

// All three fields are required: the id must be a JSON string and both amounts must pass
// StrictJson::exactInteger. If any of them fails, the whole entry is absent.
std::optional<PendingPokerSettlement> PendingPokerSettlement::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue id = o.value(QStringLiteral("id"));
    const auto delta = StrictJson::exactInteger(o.value(QStringLiteral("requestedDelta")));
    const auto balance = StrictJson::exactInteger(o.value(QStringLiteral("tableBalance")));
    if (!id.isString() || !delta || !balance)
        return std::nullopt;
    return PendingPokerSettlement{id.toString(), *delta, *balance};
}

PokerSettlementJournal::PokerSettlementJournal(Settings &defaults) : m_defaults(&defaults)
{}

// Uses the Settings singleton as the store.
PokerSettlementJournal::PokerSettlementJournal() : PokerSettlementJournal(Settings::instance())
{}

QJsonObject PokerSettlementJournal::storedObject() const
{
    const QByteArray data = m_defaults->dataValue(key);
    // The one strict grammar judges the text; Qt's tree then holds it, so that the
    // entries that do not decode are written back as they were stored.
    if (data.isEmpty() || !StrictJson::isValid(std::string_view(data.constData(), std::size_t(data.size()))))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    // Text that is valid JSON but not an object, such as an array, is treated like an empty
    // journal.
    return doc.isObject() ? doc.object() : QJsonObject();
}

bool PokerSettlementJournal::store(const QJsonObject &object)
{
    // An empty journal removes the key rather than storing "{}".
    const bool ok = object.isEmpty() ? m_defaults->remove(key)
                                     : m_defaults->setValue(key, QJsonDocument(object).toJson(QJsonDocument::Compact));
    if (!ok)
        qCWarning(lcPokerJournal) << "the pending poker settlements could not be written";
    return ok;
}

QMap<QString, PendingPokerSettlement> PokerSettlementJournal::load() const
{
    QMap<QString, PendingPokerSettlement> entries;
    const QJsonObject object = storedObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (const auto entry = PendingPokerSettlement::fromJson(it.value()))
            entries.insert(it.key(), *entry);
    return entries;
}

bool PokerSettlementJournal::record(const PendingPokerSettlement &settlement, const QString &accountId)
{
    // An empty account id records nothing and still reports success.
    if (accountId.isEmpty())
        return true;
    QJsonObject object = storedObject();
    // Replaces any earlier pending settlement for the same account.
    object.insert(accountId, settlement.toJson());
    return store(object);
}

bool PokerSettlementJournal::save(const QMap<QString, PendingPokerSettlement> &entries)
{
    QJsonObject object;
    // Entries are rebuilt only from the map, so anything stored that the map lacks, including
    // entries that do not decode, is dropped.
    for (auto it = entries.begin(); it != entries.end(); ++it)
        object.insert(it.key(), it.value().toJson());
    return store(object);
}

bool PokerSettlementJournal::clear(const QString &accountId, const QString &handId)
{
    QJsonObject object = storedObject();
    const auto entry = PendingPokerSettlement::fromJson(object.value(accountId));
    // Only an entry for the same hand is removed. A missing, undecodable or different-hand entry
    // leaves the journal unwritten and counts as success, so clearing an older hand cannot drop a
    // newer hand's settlement.
    if (!entry || entry->id != handId)
        return true;
    object.remove(accountId);
    return store(object);
}
