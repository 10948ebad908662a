#pragma once

#include "community/client/CommunityAPI.h"
#include "community/client/CommunityModels.h"
#include "community/client/CommunityServiceError.h"
#include "community/client/CommunityTokenStore.h"
#include "community/client/ShuihuModels.h"
#include "system/Publisher.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

class QTimer;

// The outcome of a settlement or a draw whose session changed (a restore, a
// stop, a reset or a sign-out) while its request was in flight: the service
// may have applied it, but this session no longer takes the receipt. Also the
// outcome when the store itself is gone before the answer arrives.
struct CommunityCancellation
{
    bool operator==(const CommunityCancellation &) const = default;
};

// What a settlement or a draw reports to its page: the service's error, or the
// cancellation above. Pages tell them apart with std::holds_alternative.
using CommunityCallError = std::variant<CommunityServiceError, CommunityCancellation>;

bool isCancellation(const CommunityCallError &error);
// The service error inside, or none for a cancellation.
std::optional<CommunityServiceError> serviceError(const CommunityCallError &error);

// The process-wide community session: the bearer token read from the Secret
// Service, the signed-in account, the points heartbeat, the leaderboard, the
// profile and the calls of the two points games. Lives on the GUI thread.
//
// Every published value has a getter; one changed() follows each publication:
// what one operation stores before it next waits (a sign-out's dozen values, an
// answer's points and status) is stored whole first, and a value equal to the one
// held publishes nothing (Publisher). The account, the leaderboard and the
// restoring flag, which pages follow on their own, also have a ...Changed signal,
// emitted before changed().
//
// Asynchronous operations are coroutines; an answer that arrives after the
// store is gone is dropped without touching it.
class CommunityAccountStore : public QObject
{
    Q_OBJECT
public:
    struct Configuration
    {
        QUrl serviceUrl = CommunityAPI::defaultServiceUrl();
        QString tokenService = CommunityTokenStore::defaultService();
        std::chrono::milliseconds heartbeatInterval{20000};
    };

    // Failure texts.
    static QString restoreFailedText() { return QStringLiteral("账户服务暂时不可用 / Account service unavailable"); }
    static QString leaderboardFailedText() { return QStringLiteral("排行榜暂时不可用 / Leaderboard unavailable"); }
    static QString profileFailedText() { return QStringLiteral("资料保存失败 / Profile could not be saved"); }
    static QString pokerStatusFailedText() { return QStringLiteral("牌桌积分暂时无法同步 / Poker points unavailable"); }
    static QString settlementFailedText() { return QStringLiteral("牌局结算失败 / Poker settlement failed"); }
    static QString shuihuStatusFailedText()
    {
        return QStringLiteral("水浒卡册暂时无法同步 / Card collection unavailable");
    }
    static QString drawFailedText() { return QStringLiteral("抽卡失败，请稍后重试 / Card draw failed"); }

    // The one instance of the application, created on first use with the
    // default configuration; it lives until the process ends.
    static CommunityAccountStore &shared();

    // A separate instance (tests). Reads the stored token at once.
    explicit CommunityAccountStore(const Configuration &configuration, QObject *parent = nullptr);
    ~CommunityAccountStore() override;

    // Published values.
    const std::optional<CommunityAccount> &account() const { return m_account; }
    const QList<CommunityLeaderboardEntry> &leaderboard() const { return m_leaderboard; }
    const std::optional<CommunityLeaderboardEntry> &currentRank() const { return m_currentRank; }
    bool isRestoring() const { return m_isRestoring; }
    bool isSigningIn() const { return m_isSigningIn; }
    bool isAccruing() const { return m_isAccruing; }
    qint64 activeSeconds() const { return m_activeSeconds; }
    const std::optional<PokerPointsStatus> &pokerStatus() const { return m_pokerStatus; }
    bool isPokerSyncing() const { return m_isPokerSyncing; }
    const std::optional<ShuihuCollectionStatus> &shuihuStatus() const { return m_shuihuStatus; }
    bool isShuihuSyncing() const { return m_isShuihuSyncing; }
    const std::optional<QString> &errorText() const { return m_errorText; }

    // Session state.
    const std::optional<QString> &token() const { return m_token; }
    qint64 leaseVersion() const { return m_leaseVersion; }
    bool isForeground() const { return m_isForeground; }
    bool isHeartbeatRunning() const { return m_heartbeatRunning; }
    QUrl serviceUrl() const { return m_configuration.serviceUrl; }

    // Account and token both present.
    bool isSignedIn() const { return m_account.has_value() && m_token.has_value(); }

    void enterForeground();
    void enterBackground();
    void startAccruingIfPossible();
    void stopAccruing(bool notifyServer);
    void clearSession();
    void signOut();

    QCoro::Task<void> restoreSession();
    QCoro::Task<void> refreshLeaderboard();
    QCoro::Task<void> updateProfile(QString nickname, bool leaderboardVisible);

    QCoro::Task<void> refreshPokerStatus();
    QCoro::Task<std::expected<PokerSettlementReceipt, CommunityCallError>> settlePokerHand(QString handId,
                                                                                           qint64 delta);
    QCoro::Task<void> refreshShuihuStatus();
    QCoro::Task<std::expected<ShuihuDrawReceipt, CommunityCallError>> drawShuihuCard(QString requestID);

    // The stop requests started by stopAccruing that have not finished yet.
    int pendingStopRequests() const { return m_pendingStopRequests; }
    // Runs a local event loop until every pending stop request has finished or
    // the time is up; true when none is left. The application calls it at quit,
    // since ending the event loop would end the request before it is sent.
    bool waitForStopRequests(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

    // Also the application's and the message store's way to change the balance.
    void setAccountPointsBalance(qint64 pointsBalance);

signals:
    void accountChanged();
    void leaderboardChanged();
    void isRestoringChanged();
    void changed();

    void stopRequestsFinished();

private:
    struct SessionSnapshot
    {
        qint64 revision = 0;
        QString token;
    };

    CommunityAccountStore();

    SessionSnapshot snapshot() const;
    bool isCurrentSession(const SessionSnapshot &snapshot) const;
    void cancelHeartbeat();
    void finishRestore(const QUuid &operationID);

    QCoro::Task<void> runHeartbeatPass(qint64 generation);
    QCoro::Task<void> heartbeatTick();
    void startStopRequest(QString token, qint64 leaseVersion);
    static QCoro::Task<void> sendStopRequest(std::shared_ptr<CommunityAPI> api, QString token, qint64 leaseVersion,
                                             QPointer<CommunityAccountStore> tracker);
    static QCoro::Task<void> sendLogout(std::shared_ptr<CommunityAPI> api, QString token);

    void setAccount(std::optional<CommunityAccount> value);
    void setLeaderboard(QList<CommunityLeaderboardEntry> value);
    void setCurrentRank(std::optional<CommunityLeaderboardEntry> value);
    void setIsRestoring(bool value);
    void setIsSigningIn(bool value);
    void setIsAccruing(bool value);
    void setActiveSeconds(qint64 value);
    void setPokerStatus(std::optional<PokerPointsStatus> value);
    void setIsPokerSyncing(bool value);
    void setShuihuStatus(std::optional<ShuihuCollectionStatus> value);
    void setIsShuihuSyncing(bool value);
    void setErrorText(std::optional<QString> value);

    Configuration m_configuration;

    // Published.
    std::optional<CommunityAccount> m_account;
    QList<CommunityLeaderboardEntry> m_leaderboard;
    std::optional<CommunityLeaderboardEntry> m_currentRank;
    bool m_isRestoring = false;
    bool m_isSigningIn = false;
    bool m_isAccruing = false;
    qint64 m_activeSeconds = 0;
    std::optional<PokerPointsStatus> m_pokerStatus;
    bool m_isPokerSyncing = false;
    std::optional<ShuihuCollectionStatus> m_shuihuStatus;
    bool m_isShuihuSyncing = false;
    std::optional<QString> m_errorText;

    // The client outlives the store while a request of it is in flight.
    std::shared_ptr<CommunityAPI> m_api;
    CommunityTokenStore m_tokenStore;
    std::optional<QString> m_token;
    qint64 m_leaseVersion = 0;
    // The heartbeat loop: a pause timer and a generation number; cancelling
    // stops the timer and moves the generation on, so a pass in flight ends.
    QTimer *m_heartbeatTimer = nullptr;
    qint64 m_heartbeatGeneration = 0;
    bool m_heartbeatRunning = false;
    bool m_isForeground = false;
    qint64 m_sessionRevision = 0;
    std::optional<QUuid> m_restoreOperationID;
    std::optional<QUuid> m_signInOperationID;
    int m_pendingStopRequests = 0;

    Publisher<CommunityAccountStore> m_publisher{*this, &CommunityAccountStore::changed};
};
