/*
 * Builds the snapshot shown before any quota record is found; every optional field is left empty.
 */
#include "monitoring/codex/CodexQuotaSnapshot.h"

const CodexQuotaSnapshot &CodexQuotaSnapshot::placeholder()
{
    // Built once, on the first call, and shared by every caller.
    static const CodexQuotaSnapshot value = [] {
        CodexQuotaSnapshot s;
        s.sourceDescription = QStringLiteral("No local quota event found");
        s.creditsDescription = QStringLiteral("Not reported");
        s.individualLimitDescription = QStringLiteral("Not reported");
        s.extraQuotaDescription = QStringLiteral("Not reported");
        return s;
    }();
    return value;
}
