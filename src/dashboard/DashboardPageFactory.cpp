#include "dashboard/DashboardPageFactory.h"

#include <QWidget>

namespace {

QWidget *emptyPage(const char *name)
{
    auto *page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    return page;
}

// The hosted pages. Each subsystem's view replaces its empty page here:
// CommunityView (community/), PokerGameView with PokerGameView::makeDefaultPokerGame,
// dailyLimitFallback 7500, tableHeight 386 and playAreaHeight 464 (poker/), and
// ShuihuCardGameView(onOpenCommunity) (cards/).
class DefaultDashboardPageFactory final : public DashboardPageFactory
{
public:
    QWidget *makeCommunityPage(const DashboardPageContext &) override { return emptyPage("CommunityView"); }
    QWidget *makePokerPage(const DashboardPageContext &) override { return emptyPage("PokerGameView"); }
    QWidget *makeShuihuCardsPage(const DashboardPageContext &) override { return emptyPage("ShuihuCardGameView"); }
};

} // namespace

std::shared_ptr<DashboardPageFactory> DashboardPageFactory::makeDefault()
{
    return std::make_shared<DefaultDashboardPageFactory>();
}
