/*
 * Holds the community message list, the loading and posting flags, the feedback text and the
 * locally blocked authors, each published through m_publisher with its change signal. refresh
 * fetches the room's messages. post checks the text, sign-in state and points before sending, then
 * refreshes. report sends a report tagged with a per-install identifier kept in Settings. Each
 * coroutine takes its own shared_ptr to the API and a QPointer to the store, and returns quietly
 * if the store was destroyed during the wait.
 */
#include "community/client/CommunityMessageStore.h"

#include "system/Settings.h"
#include "system/WallClock.h"
#include "text/Graphemes.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>

CommunityMessageStore::CommunityMessageStore(CommunityAccountStore &account, QObject *parent)
    : QObject(parent), m_account(&account),
      m_api(new CommunityAPI(account.serviceUrl()), [](CommunityAPI *api) { api->deleteLater(); })
{
    Settings &settings = Settings::instance();
    const QStringList blocked = settings.stringListValue(blockedAuthorsKey());
    m_blockedAuthors = QSet<QString>(blocked.begin(), blocked.end());

    m_clientIdentifier = settings.stringValue(clientIdentifierKey());
    // The identifier is created once as a lowercase UUID without braces and persisted, so reports
    // from this install carry the same reporter id across runs.
    if (m_clientIdentifier.isEmpty()) {
        m_clientIdentifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        settings.setValue(clientIdentifierKey(), m_clientIdentifier);
    }
}

CommunityMessageStore::~CommunityMessageStore() = default;

void CommunityMessageStore::setMessages(QList<CommunityMessage> value)
{
    m_publisher.publish(m_messages, std::move(value), &CommunityMessageStore::messagesChanged);
}

void CommunityMessageStore::setIsLoading(bool value)
{
    m_publisher.publish(m_isLoading, std::move(value), &CommunityMessageStore::isLoadingChanged);
}

void CommunityMessageStore::setIsPosting(bool value)
{
    m_publisher.publish(m_isPosting, std::move(value), &CommunityMessageStore::isPostingChanged);
}

void CommunityMessageStore::setFeedback(std::optional<QString> value)
{
    m_publisher.publish(m_feedback, std::move(value), &CommunityMessageStore::feedbackChanged);
}

void CommunityMessageStore::setBlockedAuthors(QSet<QString> value)
{
    m_publisher.publish(m_blockedAuthors, std::move(value), &CommunityMessageStore::blockedAuthorsChanged);
}

QList<CommunityMessage> CommunityMessageStore::visibleMessages() const
{
    QList<CommunityMessage> kept;
    for (const CommunityMessage &message : m_messages) {
        // Expiry is checked against the wall clock on each call, so a message drops out on the
        // next read after expiresAt without a refetch; the stored list still keeps it.
        if (message.expiresAt > WallClock::now() && !m_blockedAuthors.contains(message.authorKey))
            kept.append(message);
    }
    // Sorts newest first; stable_sort keeps the server order for messages with equal createdAt.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const CommunityMessage &a, const CommunityMessage &b) { return a.createdAt > b.createdAt; });
    return kept;
}

QString CommunityMessageStore::preparedPostText(const QString &text)
{
    // Trims the text, then keeps at most maximumPostLength from the left via Graphemes::left. Text
    // that is only whitespace becomes empty, and post() rejects it without feedback.
    return Graphemes::left(text.trimmed(), maximumPostLength);
}

QCoro::Task<void> CommunityMessageStore::refresh()
{
    setIsLoading(true);
    const std::shared_ptr<CommunityAPI> api = m_api;
    QPointer<CommunityMessageStore> self(this);

    // The store may be destroyed while the request runs, so self is checked before touching any
    // member.
    const auto result = co_await api->fetchMessages(roomId());
    if (!self)
        co_return;
    // Messages, feedback and the loading flag change together inside one batch. A failed fetch
    // keeps the previous messages and only sets feedback.
    const auto publication = m_publisher.batch();
    if (result) {
        setMessages(*result);
        setFeedback(std::nullopt);
    } else {
        setFeedback(refreshFailedText());
    }
    setIsLoading(false);
}

QCoro::Task<bool> CommunityMessageStore::post(QString text)
{
    const QString prepared = preparedPostText(text);
    if (prepared.isEmpty())
        co_return false;
    // Each precondition failure sets feedback and returns without touching isPosting.
    if (!m_account || !m_account->token() || !m_account->isSignedIn()) {
        setFeedback(signInToPostText());
        co_return false;
    }
    // The cached balance is compared with postCost before any request; the server's own
    // insufficient_points answer is also mapped below.
    if (m_account->account()->pointsBalance < postCost) {
        setFeedback(postCostText());
        co_return false;
    }

    setIsPosting(true);
    // The token is copied before the wait, so the request uses the value current when posting
    // started.
    const QString token = *m_account->token();
    const std::shared_ptr<CommunityAPI> api = m_api;
    QPointer<CommunityMessageStore> self(this);

    const auto result = co_await api->postMessage(token, prepared);
    if (!self)
        co_return false;

    std::optional<CommunityServiceError> failure;
    // A transport success with no message becomes a server error with code 500, carrying the
    // server's error text or send_failed, so both kinds of failure share the mapping below.
    if (!result)
        failure = result.error();
    else if (!result->message)
        failure = CommunityServiceError::server(500, result->error.value_or(QStringLiteral("send_failed")));

    if (!failure) {
        // The account balance is updated only when the answer carries one.
        if (result->pointsBalance && m_account)
            m_account->setAccountPointsBalance(*result->pointsBalance);
        {
            // Never held across a wait: the post's own result is one publication.
            const auto publication = m_publisher.batch();
            const CommunityMessage accepted = *result->message;
            QList<CommunityMessage> updated = m_messages;
            // Any entry with the same id is removed before prepending, so a message already in the
            // list is not duplicated.
            updated.removeIf([&](const CommunityMessage &m) { return m.id == accepted.id; });
            updated.prepend(accepted);
            setMessages(updated);
            setFeedback(std::nullopt);
        }
        // The refresh runs while isPosting is still true. The flag is cleared only afterwards, and
        // only if the store still exists.
        co_await refresh();
        if (!self)
            co_return true;
        setIsPosting(false);
        co_return true;
    }

    // A session-ending answer does not end the session here.
    QString feedbackText = postFailedText();
    // Only server errors with a known code get specific text; transport and other failures keep
    // the generic post-failed text.
    if (failure->kind() == CommunityServiceError::Kind::server) {
        const QString code = failure->code();
        if (code == QLatin1String("insufficient_points"))
            feedbackText = insufficientPointsText();
        else if (code == QLatin1String("cooldown"))
            feedbackText = cooldownText();
        else if (code == QLatin1String("objectionable_content"))
            feedbackText = objectionableText();
    }
    const auto publication = m_publisher.batch();
    setFeedback(feedbackText);
    setIsPosting(false);
    co_return false;
}

QCoro::Task<void> CommunityMessageStore::report(CommunityMessage message, CommunityReportReason reason)
{
    const std::shared_ptr<CommunityAPI> api = m_api;
    const QString reporter = m_clientIdentifier;
    QPointer<CommunityMessageStore> self(this);

    const auto result = co_await api->reportMessage(message, reason, reporter);
    if (!self)
        co_return;
    // Only feedback reports the outcome; the loading and posting flags are left alone.
    setFeedback(result ? reportSubmittedText() : reportFailedText());
}

void CommunityMessageStore::blockAuthor(const QString &authorKey)
{
    // An empty key is never stored.
    if (authorKey.isEmpty())
        return;
    QSet<QString> updated = m_blockedAuthors;
    updated.insert(authorKey);
    setBlockedAuthors(updated);
    // Built from m_blockedAuthors after the setter has run, and sorted so the saved list does not
    // depend on QSet iteration order.
    QStringList sorted(m_blockedAuthors.begin(), m_blockedAuthors.end());
    std::sort(sorted.begin(), sorted.end());
    Settings::instance().setValue(blockedAuthorsKey(), sorted);
}
