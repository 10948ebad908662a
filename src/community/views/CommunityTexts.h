#pragma once

#include "community/client/CommunityModels.h"

#include <QDateTime>
#include <QString>

// The texts of the discussion room that its views share: the composer's counter
// and button, the report reasons, how long ago a post was written, and counting
// and cutting by user-perceived characters.
struct CommunityTexts
{
    static constexpr int maximumDraftLength = 200;

    // User-perceived characters (extended grapheme clusters).
    static int characterCount(const QString &text);
    // The first 200 characters of a longer text; a shorter one unchanged.
    static QString clampedDraft(const QString &text);
    // The first `maximum` characters of a longer text; a shorter one unchanged.
    static QString clampedText(const QString &text, int maximum);
    static QString counterText(const QString &draft);
    static QString postButtonText(bool isPosting);
    static bool isPostEnabled(const QString &draft, bool isPosting);
    static QString reportReasonTitle(CommunityReportReason reason);
    // How long ago `createdAt` was, counted to `now`.
    static QString relativeTime(const QDateTime &createdAt, const QDateTime &now);
};
