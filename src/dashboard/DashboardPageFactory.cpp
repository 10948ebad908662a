/*
 * Supplies the dashboard's default page factory, which builds a new community, poker or hero-card
 * view on each call, gives it a fixed object name and passes the dashboard's openCommunity action
 * to the poker and card views.
 */
#include "dashboard/DashboardPageFactory.h"

#include "cards/ShuihuCardGameView.h"
#include "community/client/CommunityAccountStore.h"
#include "community/views/CommunityView.h"
#include "poker/views/PokerGameView.h"

#include <QWidget>

namespace {

// The hosted pages, built anew each time their page is selected.
class DefaultDashboardPageFactory final : public DashboardPageFactory
{
public:
    // The context goes unused, so this page gets neither the theme nor the openCommunity action.
    QWidget *makeCommunityPage(const DashboardPageContext &) override
    {
        auto *page = new CommunityView;
        page->setObjectName(QStringLiteral("CommunityView"));
        return page;
    }
    QWidget *makePokerPage(const DashboardPageContext &context) override
    {
        // Each poker page starts from a freshly made default game but shares the one account
        // store.
        auto *page = new PokerGameView(CommunityAccountStore::shared(), PokerGameView::makeDefaultPokerGame(),
                                       context.openCommunity, 7500, 386, 464);
        page->setObjectName(QStringLiteral("PokerGameView"));
        return page;
    }
    QWidget *makeShuihuCardsPage(const DashboardPageContext &context) override
    {
        auto *page = new ShuihuCardGameView(context.openCommunity);
        page->setObjectName(QStringLiteral("ShuihuCardGameView"));
        return page;
    }
};

} // namespace

// Each call returns a separate factory.
std::shared_ptr<DashboardPageFactory> DashboardPageFactory::makeDefault()
{
    return std::make_shared<DefaultDashboardPageFactory>();
}
