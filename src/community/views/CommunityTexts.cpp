/*
 * Text helpers shared by the composer and the post list. Character counting and clamping go
 * through Graphemes; the other functions build fixed bilingual labels and a post's relative age.
 */
#include "community/views/CommunityTexts.h"

#include "text/Graphemes.h"

#include <algorithm>

int CommunityTexts::characterCount(const QString &text)
{
    return int(Graphemes::count(text));
}

QString CommunityTexts::clampedDraft(const QString &text)
{
    return clampedText(text, maximumDraftLength);
}

QString CommunityTexts::clampedText(const QString &text, int maximum)
{
    return Graphemes::left(text, maximum);
}

QString CommunityTexts::counterText(const QString &draft)
{
    return QString::number(characterCount(draft)) + QStringLiteral("/200 · 3 积分 / 3 points");
}

QString CommunityTexts::postButtonText(bool isPosting)
{
    return isPosting ? QStringLiteral("发送中 / Sending") : QStringLiteral("发送留言 / Post");
}

bool CommunityTexts::isPostEnabled(const QString &draft, bool isPosting)
{
    // A draft of only spaces or line breaks counts as empty, and nothing can be posted while a
    // post is in flight.
    return !isPosting && !draft.trimmed().isEmpty();
}

QString CommunityTexts::reportReasonTitle(CommunityReportReason reason)
{
    switch (reason) {
    case CommunityReportReason::spam: return QStringLiteral("垃圾信息 / Spam");
    case CommunityReportReason::harassment: return QStringLiteral("骚扰或仇恨 / Harassment");
    case CommunityReportReason::personalInformation: return QStringLiteral("个人信息 / Personal information");
    case CommunityReportReason::scam: return QStringLiteral("诈骗或引流 / Scam or solicitation");
    case CommunityReportReason::other: return QStringLiteral("其他 / Other");
    }
    // Reached only by a value outside the enum's cases, which then gets an empty title.
    return {};
}

QString CommunityTexts::relativeTime(const QDateTime &createdAt, const QDateTime &now)
{
    // Clamped at zero, so a creation time ahead of the clock reads as 0 sec. Each unit is floored:
    // 90 seconds gives 1 min, 7200 gives 2 hr, 172800 gives 2 days.
    const qint64 seconds = std::max<qint64>(0, createdAt.secsTo(now));
    if (seconds < 60)
        return QStringLiteral("%1 sec").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min").arg(seconds / 60);
    if (seconds < 86400)
        return QStringLiteral("%1 hr").arg(seconds / 3600);
    const qint64 days = seconds / 86400;
    return days == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(days);
}
