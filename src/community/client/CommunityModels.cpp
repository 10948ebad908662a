/*
 * Gives a post its display name and maps report reasons to and from the raw strings of the report
 * payload. The reverse lookup walks allCommunityReportReasons(), so a reason left out of that list
 * could still be written but would never be read back.
 */
#include "community/client/CommunityModels.h"

QString CommunityMessage::displayName() const
{
    // An absent nickname and a nickname of only spaces both trim to empty, and both fall through
    // to the fallback name.
    const QString trimmed = nickname.value_or(QString()).trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    return QStringLiteral("匿名用户 / Anonymous");
}

QString rawValue(CommunityReportReason reason)
{
    switch (reason) {
    case CommunityReportReason::spam: return QStringLiteral("spam");
    case CommunityReportReason::harassment: return QStringLiteral("harassment");
    case CommunityReportReason::personalInformation: return QStringLiteral("personal_information");
    case CommunityReportReason::scam: return QStringLiteral("scam");
    case CommunityReportReason::other: return QStringLiteral("other");
    }
    // Reached only for a value outside the five enumerators, such as one cast from an integer;
    // such a value reports as "other".
    return QStringLiteral("other");
}

QList<CommunityReportReason> allCommunityReportReasons()
{
    return {CommunityReportReason::spam, CommunityReportReason::harassment, CommunityReportReason::personalInformation,
            CommunityReportReason::scam, CommunityReportReason::other};
}

std::optional<CommunityReportReason> communityReportReasonFromRawValue(const QString &raw)
{
    for (CommunityReportReason reason : allCommunityReportReasons()) {
        // The comparison is exact, so "Spam" or " spam" finds no reason.
        if (rawValue(reason) == raw)
            return reason;
    }
    return std::nullopt;
}
