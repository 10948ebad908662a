#pragma once

// Finished poker hands that the community service has not confirmed yet, kept in
// the user defaults (one pending hand per account) so that a hand finished just
// before a quit, or whose settlement failed, is settled on a later visit.

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

class Settings;

struct PendingPokerSettlement
{
    QString id; // the hand id, a lower-case UUID text
    qint64 requestedDelta = 0; // final stack minus the stack at the deal
    qint64 tableBalance = 0; // the final stack

    QJsonObject toJson() const;
    // Needs all three keys with the right types ("id" a string, the others whole numbers).
    static std::optional<PendingPokerSettlement> fromJson(const QJsonValue &value);

    bool operator==(const PendingPokerSettlement &) const = default;
};

class PokerSettlementJournal
{
public:
    static inline const QString key = QStringLiteral("quenfoldPokerPendingSettlementsV1");

    explicit PokerSettlementJournal(Settings &defaults);
    // On the application's settings.
    PokerSettlementJournal();

    Settings &defaults() const { return *m_defaults; }

    // Every entry that decodes; nothing stored or a stored value that is not a JSON
    // object gives an empty map. An entry that does not decode is left out here but
    // stays stored untouched.
    QMap<QString, PendingPokerSettlement> load() const;

    // The writes below flush the settings file at once and return false when it
    // could not be written.

    // Sets the account's entry (an empty account id stores nothing). Other accounts'
    // entries are kept as stored, undecodable ones included.
    bool record(const PendingPokerSettlement &settlement, const QString &accountId);
    // Replaces the whole journal; an empty map removes the key.
    bool save(const QMap<QString, PendingPokerSettlement> &entries);
    // Removes the account's entry only when it is the given hand; otherwise writes nothing.
    bool clear(const QString &accountId, const QString &handId);

private:
    QJsonObject storedObject() const;
    bool store(const QJsonObject &object);

    Settings *m_defaults;
};
