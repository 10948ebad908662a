/*
 * Keeps the process-wide community session on the GUI thread and sends every service call through
 * a shared CommunityAPI client. Each asynchronous operation takes a snapshot of the session
 * revision and token before it waits. After the answer it checks that the store still exists and
 * that the snapshot is still current before publishing anything. Restore, stop, reset and sign-out
 * move the revision on, so answers still in flight are dropped. The heartbeat is a chain of single
 * passes linked by a single-shot timer and guarded by a generation number. Stopping it can send a
 * stop request, which is counted so that waitForStopRequests can wait for it.
 */
#include "community/client/CommunityAccountStore.h"

#include <QEventLoop>
#include <QTimer>

#include <utility>

namespace {

// Copies the six status fields a settlement receipt carries, in PokerPointsStatus's order, so a
// settlement updates the poker status without a second fetch.
PokerPointsStatus statusFromReceipt(const PokerSettlementReceipt &receipt)
{
    return PokerPointsStatus{receipt.pointsBalance,  receipt.dailyWon, receipt.dailyLimit,
                             receipt.dailyRemaining, receipt.dayKey,   receipt.resetsAt};
}

// Builds the collection status from a draw receipt field by field, so a draw updates the published
// collection without a second fetch.
ShuihuCollectionStatus statusFromReceipt(const ShuihuDrawReceipt &receipt)
{
    ShuihuCollectionStatus status;
    status.pointsBalance = receipt.pointsBalance;
    status.drawsUsed = receipt.drawsUsed;
    status.dailyLimit = receipt.dailyLimit;
    status.drawsRemaining = receipt.drawsRemaining;
    status.dayKey = receipt.dayKey;
    status.resetsAt = receipt.resetsAt;
    status.uniqueCount = receipt.uniqueCount;
    status.totalCopies = receipt.totalCopies;
    status.rewardClaimed = receipt.rewardClaimed;
    status.collection = receipt.collection;
    return status;
}

// True only for a service error that itself reports the session as ending; a cancellation never
// ends the session.
bool isSessionEnding(const CommunityCallError &error)
{
    const auto *service = std::get_if<CommunityServiceError>(&error);
    return service && service->isSessionEnding();
}

// Returned by a settlement or draw when no token is held, before any request is sent; it is a 401
// server error, so callers handle it like the service's own refusal.
CommunityServiceError loginRequired()
{
    return CommunityServiceError::server(401, QStringLiteral("login_required"));
}

} // namespace

bool isCancellation(const CommunityCallError &error)
{
    return std::holds_alternative<CommunityCancellation>(error);
}

std::optional<CommunityServiceError> serviceError(const CommunityCallError &error)
{
    if (const auto *service = std::get_if<CommunityServiceError>(&error))
        return *service;
    return std::nullopt;
}

// The instance is never deleted, and initialising a function-local static runs once even if the
// first calls race.
CommunityAccountStore &CommunityAccountStore::shared()
{
    // Made once, on the first call, and kept until the process ends.
    static CommunityAccountStore *const instance = new CommunityAccountStore();
    return *instance;
}

CommunityAccountStore::CommunityAccountStore() : CommunityAccountStore(Configuration{})
{}

// The client sits in a shared_ptr whose deleter calls deleteLater: a coroutine holding a copy
// keeps it alive, and the last owner frees it through the event loop.
CommunityAccountStore::CommunityAccountStore(const Configuration &configuration, QObject *parent)
    : QObject(parent), m_configuration(configuration),
      m_api(new CommunityAPI(configuration.serviceUrl), [](CommunityAPI *api) { api->deleteLater(); }),
      m_tokenStore(configuration.tokenService), m_heartbeatTimer(new QTimer(this))
{
    // Single shot because each pass restarts the timer itself after its answer, so passes never
    // overlap and the pause runs from one answer to the next request.
    m_heartbeatTimer->setSingleShot(true);
    m_heartbeatTimer->setTimerType(Qt::PreciseTimer);
    // A timeout that fires after cancelHeartbeat is dropped here; the current generation lets the
    // pass check later whether its loop is still the live one.
    connect(m_heartbeatTimer, &QTimer::timeout, this, [this] {
        if (m_heartbeatRunning)
            runHeartbeatPass(m_heartbeatGeneration);
    });

    // A token may be present long before an account is loaded; a failed read is no token.
    const auto read = m_tokenStore.readToken();
    // Both a failed read and a read that found no item leave the token unset.
    if (read && *read)
        m_token = **read;
}

CommunityAccountStore::~CommunityAccountStore() = default;

// --- published values

void CommunityAccountStore::setAccount(std::optional<CommunityAccount> value)
{
    // Each setter hands its value to the Publisher, which skips a value equal to the held one;
    // only some setters also name a dedicated signal.
    m_publisher.publish(m_account, std::move(value), &CommunityAccountStore::accountChanged);
}

void CommunityAccountStore::setLeaderboard(QList<CommunityLeaderboardEntry> value)
{
    m_publisher.publish(m_leaderboard, std::move(value), &CommunityAccountStore::leaderboardChanged);
}

void CommunityAccountStore::setCurrentRank(std::optional<CommunityLeaderboardEntry> value)
{
    m_publisher.publish(m_currentRank, std::move(value));
}

void CommunityAccountStore::setIsRestoring(bool value)
{
    m_publisher.publish(m_isRestoring, std::move(value), &CommunityAccountStore::isRestoringChanged);
}

void CommunityAccountStore::setIsSigningIn(bool value)
{
    m_publisher.publish(m_isSigningIn, std::move(value));
}

void CommunityAccountStore::setIsAccruing(bool value)
{
    m_publisher.publish(m_isAccruing, std::move(value));
}

void CommunityAccountStore::setActiveSeconds(qint64 value)
{
    m_publisher.publish(m_activeSeconds, std::move(value));
}

void CommunityAccountStore::setPokerStatus(std::optional<PokerPointsStatus> value)
{
    m_publisher.publish(m_pokerStatus, std::move(value));
}

void CommunityAccountStore::setIsPokerSyncing(bool value)
{
    m_publisher.publish(m_isPokerSyncing, std::move(value));
}

void CommunityAccountStore::setShuihuStatus(std::optional<ShuihuCollectionStatus> value)
{
    m_publisher.publish(m_shuihuStatus, std::move(value));
}

void CommunityAccountStore::setIsShuihuSyncing(bool value)
{
    m_publisher.publish(m_isShuihuSyncing, std::move(value));
}

void CommunityAccountStore::setErrorText(std::optional<QString> value)
{
    m_publisher.publish(m_errorText, std::move(value));
}

// Does nothing while no account is loaded; otherwise it republishes a copy with only the balance
// changed.
void CommunityAccountStore::setAccountPointsBalance(qint64 pointsBalance)
{
    if (!m_account)
        return;
    CommunityAccount updated = *m_account;
    updated.pointsBalance = pointsBalance;
    setAccount(updated);
}

// --- session tests

CommunityAccountStore::SessionSnapshot CommunityAccountStore::snapshot() const
{
    // A signed-out store snapshots an empty token, which isCurrentSession never matches because it
    // also requires a held token.
    return SessionSnapshot{m_sessionRevision, m_token.value_or(QString())};
}

bool CommunityAccountStore::isCurrentSession(const SessionSnapshot &snapshot) const
{
    // The revision catches a restore, stop or reset that kept the same token; the token comparison
    // catches a different token under the same revision.
    return m_sessionRevision == snapshot.revision && m_token && *m_token == snapshot.token;
}

// --- foreground and heartbeat

void CommunityAccountStore::enterForeground()
{
    // Calling this twice is harmless: startAccruingIfPossible refuses while a loop is already
    // running.
    if (!m_isForeground)
        m_isForeground = true;
    startAccruingIfPossible();
}

void CommunityAccountStore::enterBackground()
{
    // Already in the background, so there is nothing to stop and no second stop request is sent.
    if (!m_isForeground)
        return;
    m_isForeground = false;
    stopAccruing(true);
}

void CommunityAccountStore::startAccruingIfPossible()
{
    // Needs the foreground, a loaded account and a token, and no running loop; without the last
    // check a second loop would start.
    if (!m_isForeground || !isSignedIn() || m_heartbeatRunning)
        return;
    setIsAccruing(true);
    m_heartbeatRunning = true;
    // This generation names the new loop. A cancel before the queued call runs moves it on, and
    // the queued first pass then does nothing.
    const qint64 generation = ++m_heartbeatGeneration;
    // The loop runs as its own task: the first pass on the next turn of the event loop.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (m_heartbeatRunning && generation == m_heartbeatGeneration)
                runHeartbeatPass(generation);
        },
        Qt::QueuedConnection);
}

void CommunityAccountStore::cancelHeartbeat()
{
    // Moving the generation on ends a pass in flight: its request still completes, but it no
    // longer restarts the timer.
    ++m_heartbeatGeneration;
    m_heartbeatRunning = false;
    m_heartbeatTimer->stop();
}

QCoro::Task<void> CommunityAccountStore::runHeartbeatPass(qint64 generation)
{
    QPointer<CommunityAccountStore> self(this);
    try {
        co_await heartbeatTick();
    } catch (...) {
        // A tick that failed in an unexpected way counts as a failed tick.
    }
    // The loop stops when the store is gone, when it was cancelled, or when another loop has
    // started since this pass began.
    if (!self || !m_heartbeatRunning || generation != m_heartbeatGeneration)
        co_return;
    // The next beat follows the pause after this one's answer or failure.
    m_heartbeatTimer->start(m_configuration.heartbeatInterval);
}

QCoro::Task<void> CommunityAccountStore::heartbeatTick()
{
    // With no token the tick sends nothing, but its pass still schedules the next one.
    if (!m_token)
        co_return;
    const SessionSnapshot session = snapshot();
    // The version from the previous answer; it is 0 for the first beat after a restore or a stop.
    const qint64 leaseVersion = m_leaseVersion;
    // A local copy of the shared client keeps it alive across the await even if the store is
    // destroyed meanwhile.
    const std::shared_ptr<CommunityAPI> api = m_api;
    QPointer<CommunityAccountStore> self(this);

    const auto result = co_await api->sendHeartbeat(session.token, leaseVersion);
    if (!self)
        co_return;
    if (result) {
        // Points and a lease version for a session that has since ended are dropped, so they never
        // reach the current one.
        if (!isCurrentSession(session))
            co_return;
        const auto publication = m_publisher.batch();
        setAccountPointsBalance(result->pointsBalance);
        setActiveSeconds(result->activeSeconds);
        m_leaseVersion = result->leaseVersion;
        co_return;
    }
    // A session-ending error clears everything, including the stored token, but only when it
    // belongs to the current session.
    if (result.error().isSessionEnding()) {
        if (isCurrentSession(session))
            clearSession();
        co_return;
    }
    // Any other failure shows accrual as stopped; the loop itself keeps running and beats again
    // after the usual pause.
    if (isCurrentSession(session))
        setIsAccruing(false);
}

void CommunityAccountStore::stopAccruing(bool notifyServer)
{
    // Moving the revision on turns every answer still in flight for this session into a stale one.
    ++m_sessionRevision;
    cancelHeartbeat();
    setIsAccruing(false);
    if (notifyServer && m_token) {
        const qint64 leaseVersion = m_leaseVersion;
        // Reset before sending, so a later start begins from 0 while the stop still carries the
        // old version.
        m_leaseVersion = 0;
        startStopRequest(*m_token, leaseVersion);
    }
}

void CommunityAccountStore::startStopRequest(QString token, qint64 leaseVersion)
{
    // Counted before the request starts, so a waitForStopRequests call made right away already
    // sees it.
    ++m_pendingStopRequests;
    // Not awaited. The task gets the shared client and a QPointer rather than this, so it can
    // finish after the store is gone.
    sendStopRequest(m_api, std::move(token), leaseVersion, QPointer<CommunityAccountStore>(this));
}

QCoro::Task<void> CommunityAccountStore::sendStopRequest(std::shared_ptr<CommunityAPI> api, QString token,
                                                         qint64 leaseVersion, QPointer<CommunityAccountStore> tracker)
{
    try {
        co_await api->stopHeartbeat(token, leaseVersion);
    } catch (...) {
        // The answer and every failure of the stop are ignored.
    }
    if (!tracker)
        co_return;
    // Only the last pending request emits, and that emission ends the wait loop.
    if (--tracker->m_pendingStopRequests == 0)
        emit tracker->stopRequestsFinished();
}

bool CommunityAccountStore::waitForStopRequests(std::chrono::milliseconds timeout)
{
    if (m_pendingStopRequests <= 0)
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The deadline or the last stop request quits the loop, whichever comes first; the result
    // comes from the counter, not from which one fired.
    connect(this, &CommunityAccountStore::stopRequestsFinished, &loop, &QEventLoop::quit);
    deadline.start(timeout);
    // User input is not processed during the wait; network and timer events are.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return m_pendingStopRequests <= 0;
}

// --- restore, reset, sign-out

QCoro::Task<void> CommunityAccountStore::restoreSession()
{
    // Only the newest restore may turn isRestoring off: an older one that finishes later finds a
    // different ID and leaves the flag alone.
    const QUuid operationID = QUuid::createUuid();
    qint64 revision = 0;
    std::optional<QString> token;
    {
        const auto publication = m_publisher.batch();
        ++m_sessionRevision;
        cancelHeartbeat();
        setIsAccruing(false);
        revision = m_sessionRevision;
        m_restoreOperationID = operationID;

        setAccount(std::nullopt);
        setActiveSeconds(0);
        m_leaseVersion = 0;
        setErrorText(std::nullopt);
        setIsRestoring(true);

        // No item, an unusable item or a failing Secret Service: signed out, nothing shown.
        const auto read = m_tokenStore.readToken();
        // Only a successful read with a non-empty token goes on to fetch the account; every other
        // case ends the restore at once, signed out.
        if (read && *read && !(*read)->isEmpty()) {
            m_token = **read;
            token = m_token;
        } else {
            m_token.reset();
            finishRestore(operationID);
        }
    }
    if (!token)
        co_return;
    // A listener of the start that ended this session makes the answer one for another session.
    const SessionSnapshot session{revision, *token};
    const std::shared_ptr<CommunityAPI> api = m_api;
    QPointer<CommunityAccountStore> self(this);

    const auto result = co_await api->fetchAccount(session.token);
    if (!self)
        co_return;
    const auto publication = m_publisher.batch();
    if (result) {
        if (isCurrentSession(session)) {
            setAccount(*result);
            setErrorText(std::nullopt);
            // Must follow setAccount, because isSignedIn needs the account as well as the token.
            startAccruingIfPossible();
        }
    } else if (result.error().isSessionEnding()) {
        if (isCurrentSession(session))
            clearSession();
    } else if (isCurrentSession(session)) {
        // A transport or server failure keeps the token, so a later restore can try again; only
        // the account stays empty.
        setErrorText(restoreFailedText());
    }
    // Runs in every outcome, a stale answer included, but clears the flag only when no newer
    // restore has begun.
    finishRestore(operationID);
}

void CommunityAccountStore::finishRestore(const QUuid &operationID)
{
    if (!m_restoreOperationID || *m_restoreOperationID != operationID)
        return;
    setIsRestoring(false);
    m_restoreOperationID.reset();
}

void CommunityAccountStore::clearSession()
{
    // Everything below publishes as one change; the token is also deleted from the token store, so
    // a later restore finds none.
    const auto publication = m_publisher.batch();
    ++m_sessionRevision;
    cancelHeartbeat();
    setIsAccruing(false);
    setAccount(std::nullopt);
    setPokerStatus(std::nullopt);
    setShuihuStatus(std::nullopt);
    m_token.reset();
    setActiveSeconds(0);
    m_leaseVersion = 0;
    setIsRestoring(false);
    setIsSigningIn(false);
    setIsPokerSyncing(false);
    setIsShuihuSyncing(false);
    // With both IDs cleared, a restore still in flight leaves isRestoring alone when it finishes.
    m_restoreOperationID.reset();
    m_signInOperationID.reset();
    m_tokenStore.deleteToken();
}

void CommunityAccountStore::signOut()
{
    // Copied before clearSession drops it, so the logout request can still carry it; the local
    // sign-out does not wait for the service.
    const std::optional<QString> kept = m_token;
    clearSession();
    if (kept)
        sendLogout(m_api, *kept);
}

QCoro::Task<void> CommunityAccountStore::sendLogout(std::shared_ptr<CommunityAPI> api, QString token)
{
    try {
        co_await api->logout(token);
    } catch (...) {
        // Ignored: the session has already ended here.
    }
}

// --- leaderboard and profile

QCoro::Task<void> CommunityAccountStore::refreshLeaderboard()
{
    // The token is optional because the leaderboard is also fetched signed out; no session check
    // follows the answer.
    const std::optional<QString> token = m_token;
    const std::shared_ptr<CommunityAPI> api = m_api;
    QPointer<CommunityAccountStore> self(this);

    const auto result = co_await api->fetchLeaderboard(token);
    if (!self)
        co_return;
    const auto publication = m_publisher.batch();
    if (result) {
        setLeaderboard(result->entries);
        setCurrentRank(result->me);
    } else {
        // Never a reset, whatever the answer.
        setErrorText(leaderboardFailedText());
    }
}

QCoro::Task<void> CommunityAccountStore::updateProfile(QString nickname, bool leaderboardVisible)
{
    if (!m_token)
        co_return;
    const QString token = *m_token;
    const std::shared_ptr<CommunityAPI> api = m_api;
    QPointer<CommunityAccountStore> self(this);

    const auto result = co_await api->updateProfile(token, nickname, leaderboardVisible);
    if (!self)
        co_return;
    if (result) {
        {
            const auto publication = m_publisher.batch();
            setAccount(*result);
            setErrorText(std::nullopt);
        }
        // Awaited, so updateProfile finishes only after the leaderboard refresh has too.
        co_await refreshLeaderboard();
    } else if (result.error().isSessionEnding()) {
        clearSession();
    } else {
        setErrorText(profileFailedText());
    }
}

// --- points games

QCoro::Task<void> CommunityAccountStore::refreshPokerStatus()
{
    // Signed out: the poker status is cleared without a request.
    if (!m_token) {
        setPokerStatus(std::nullopt);
        co_return;
    }
    const SessionSnapshot session = snapshot();
    setIsPokerSyncing(true);
    const std::shared_ptr<CommunityAPI> api = m_api;
    QPointer<CommunityAccountStore> self(this);

    const auto result = co_await api->fetchPokerStatus(session.token);
    if (!self)
        co_return;
    const auto publication = m_publisher.batch();
    // A stale success still ends the syncing flag but publishes no points or status.
    if (result) {
        if (isCurrentSession(session)) {
            setAccountPointsBalance(result->pointsBalance);
            setPokerStatus(*result);
        }
        setIsPokerSyncing(false);
        co_return;
    }
    // A session-ending failure clears the whole session, including both syncing flags; any other
    // failure only sets the error text.
    if (result.error().isSessionEnding())
        clearSession();
    else
        setErrorText(pokerStatusFailedText());
    setIsPokerSyncing(false);
}

QCoro::Task<void> CommunityAccountStore::refreshShuihuStatus()
{
    if (!m_token) {
        setShuihuStatus(std::nullopt);
        co_return;
    }
    const SessionSnapshot session = snapshot();
    setIsShuihuSyncing(true);
    const std::shared_ptr<CommunityAPI> api = m_api;
    QPointer<CommunityAccountStore> self(this);

    const auto result = co_await api->fetchShuihuStatus(session.token);
    if (!self)
        co_return;
    const auto publication = m_publisher.batch();
    if (result) {
        if (isCurrentSession(session)) {
            setAccountPointsBalance(result->pointsBalance);
            setShuihuStatus(*result);
            setErrorText(std::nullopt);
        }
        setIsShuihuSyncing(false);
        co_return;
    }
    if (result.error().isSessionEnding())
        clearSession();
    else
        setErrorText(shuihuStatusFailedText());
    setIsShuihuSyncing(false);
}

QCoro::Task<std::expected<PokerSettlementReceipt, CommunityCallError>>
CommunityAccountStore::settlePokerHand(QString handId, qint64 delta)
{
    if (!m_token)
        co_return std::unexpected(CommunityCallError(loginRequired()));
    const SessionSnapshot session = snapshot();
    setIsPokerSyncing(true);
    const std::shared_ptr<CommunityAPI> api = m_api;
    QPointer<CommunityAccountStore> self(this);

    const auto result = co_await api->settlePokerHand(session.token, handId, delta);
    // The store is gone, so the caller learns of a cancellation whatever the service answered.
    if (!self)
        co_return std::unexpected(CommunityCallError(CommunityCancellation{}));
    const auto publication = m_publisher.batch();

    // Starts as a cancellation, which is what remains when the service succeeded for a session
    // that has since ended.
    CommunityCallError failure = CommunityCancellation{};
    if (result) {
        if (isCurrentSession(session)) {
            setAccountPointsBalance(result->pointsBalance);
            setPokerStatus(statusFromReceipt(*result));
            setErrorText(std::nullopt);
            setIsPokerSyncing(false);
            co_return *result;
        }
        // Applied by the service, but for a session that is no longer this one.
    } else {
        failure = result.error();
    }
    if (isSessionEnding(failure)) {
        clearSession();
        setIsPokerSyncing(false);
        co_return std::unexpected(failure);
    }
    // Every other outcome, the stale success reported as a cancellation included, shows the
    // settlement failure text.
    setErrorText(settlementFailedText());
    setIsPokerSyncing(false);
    co_return std::unexpected(failure);
}

QCoro::Task<std::expected<ShuihuDrawReceipt, CommunityCallError>>
CommunityAccountStore::drawShuihuCard(QString requestID)
{
    if (!m_token)
        co_return std::unexpected(CommunityCallError(loginRequired()));
    const SessionSnapshot session = snapshot();
    setIsShuihuSyncing(true);
    const std::shared_ptr<CommunityAPI> api = m_api;
    QPointer<CommunityAccountStore> self(this);

    const auto result = co_await api->drawShuihuCard(session.token, requestID);
    if (!self)
        co_return std::unexpected(CommunityCallError(CommunityCancellation{}));
    const auto publication = m_publisher.batch();

    // As in settlePokerHand, a stale success keeps the cancellation here and falls through to the
    // draw failure text.
    CommunityCallError failure = CommunityCancellation{};
    if (result) {
        if (isCurrentSession(session)) {
            setAccountPointsBalance(result->pointsBalance);
            setShuihuStatus(statusFromReceipt(*result));
            setErrorText(std::nullopt);
            setIsShuihuSyncing(false);
            co_return *result;
        }
    } else {
        failure = result.error();
    }
    if (isSessionEnding(failure)) {
        clearSession();
        setIsShuihuSyncing(false);
        co_return std::unexpected(failure);
    }
    setErrorText(drawFailedText());
    setIsShuihuSyncing(false);
    co_return std::unexpected(failure);
}
