#pragma once

#include "community/client/CommunityAPI.h"
#include "community/client/CommunityAccountStore.h"
#include "community/client/CommunityModels.h"
#include "system/Publisher.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

// The discussion room "quenfold" as one community page shows it: the posts,
// posting (3 points each on the service), reports and the authors blocked on
// this machine. Each page makes its own; it uses the account store for the
// token, the signed-in test and the balance, and never ends the session.
//
// Published values have a getter and a ...Changed signal, which its page
// follows value by value; what one step stores is one publication and a value
// equal to the one held publishes nothing (Publisher). Answers that arrive
// after the store is gone are dropped.
class CommunityMessageStore : public QObject
{
    Q_OBJECT
public:
    static QString roomId() { return QStringLiteral("quenfold"); }
    static QString blockedAuthorsKey() { return QStringLiteral("quenfold_community_blocked_authors"); }
    static QString clientIdentifierKey() { return QStringLiteral("quenfold_community_client_identifier"); }
    static constexpr int maximumPostLength = 200; // user-perceived characters
    static constexpr qint64 postCost = 3;

    static QString refreshFailedText() { return QStringLiteral("交流内容同步失败 / Could not refresh discussion"); }
    static QString signInToPostText() { return QStringLiteral("请先登录后再发言 / Sign in to post"); }
    static QString postCostText() { return QStringLiteral("发言需要 3 积分 / Posting costs 3 points"); }
    static QString insufficientPointsText()
    {
        return QStringLiteral("积分不足，请保持应用运行以获取积分 / Not enough points");
    }
    static QString cooldownText() { return QStringLiteral("请稍后再发言 / Please wait before posting again"); }
    static QString objectionableText()
    {
        return QStringLiteral("内容不符合社区规则 / This post violates community rules");
    }
    static QString postFailedText() { return QStringLiteral("发送失败，请稍后重试 / Could not send post"); }
    static QString reportSubmittedText() { return QStringLiteral("已提交举报 / Report submitted"); }
    static QString reportFailedText() { return QStringLiteral("举报发送失败 / Could not submit report"); }

    // Talks to the account store's service.
    explicit CommunityMessageStore(CommunityAccountStore &account = CommunityAccountStore::shared(),
                                   QObject *parent = nullptr);
    ~CommunityMessageStore() override;

    const QList<CommunityMessage> &messages() const { return m_messages; }
    bool isLoading() const { return m_isLoading; }
    bool isPosting() const { return m_isPosting; }
    const std::optional<QString> &feedback() const { return m_feedback; }
    const QSet<QString> &blockedAuthors() const { return m_blockedAuthors; }
    QString clientIdentifier() const { return m_clientIdentifier; }

    // The posts to show: not expired (now taken for each post), not by a
    // blocked author, newest first; equal times keep the service's order.
    QList<CommunityMessage> visibleMessages() const;

    // Trimmed, then cut to its first 200 user-perceived characters.
    static QString preparedPostText(const QString &text);

    QCoro::Task<void> refresh();
    // True when the service accepted the post.
    QCoro::Task<bool> post(QString text);
    QCoro::Task<void> report(CommunityMessage message, CommunityReportReason reason);
    void blockAuthor(const QString &authorKey);

signals:
    void messagesChanged();
    void isLoadingChanged();
    void isPostingChanged();
    void feedbackChanged();
    void blockedAuthorsChanged();

private:
    void setMessages(QList<CommunityMessage> value);
    void setIsLoading(bool value);
    void setIsPosting(bool value);
    void setFeedback(std::optional<QString> value);
    void setBlockedAuthors(QSet<QString> value);

    QList<CommunityMessage> m_messages;
    bool m_isLoading = false;
    bool m_isPosting = false;
    std::optional<QString> m_feedback;
    QSet<QString> m_blockedAuthors;

    QPointer<CommunityAccountStore> m_account;
    std::shared_ptr<CommunityAPI> m_api;
    QString m_clientIdentifier;

    Publisher<CommunityMessageStore> m_publisher{*this, nullptr};
};
