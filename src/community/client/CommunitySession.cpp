/*
 * Connects the account store's foreground state and its session restore to the application's
 * start-up and stop.
 */
#include "community/client/CommunitySession.h"

#include <QMetaObject>
#include <QPointer>

namespace {

QCoro::Task<void> runRestore(QPointer<CommunityAccountStore> store)
{
    // The store may be destroyed before the queued call runs, and the QPointer then reads null.
    if (!store)
        co_return;
    // Catching everything keeps an exception from escaping a detached task that nobody awaits.
    try {
        co_await store->restoreSession();
    } catch (...) {
        // The restore handles its own failures; nothing more to do here.
    }
}

} // namespace

void startCommunitySession(CommunityAccountStore &store)
{
    store.enterForeground();
    QPointer<CommunityAccountStore> guard(&store);
    // The queued call runs after start-up returns; the task it starts is not kept.
    QMetaObject::invokeMethod(
        &store, [guard] { runRestore(guard); }, Qt::QueuedConnection);
}

void stopCommunitySession(CommunityAccountStore &store, std::chrono::milliseconds wait)
{
    store.enterBackground();
    store.waitForStopRequests(wait);
}
