#include "dashboard/DashboardPageFactory.h"

#include "community/CommunityAccountStore.h"
#include "community/CommunityView.h"
#include "poker/views/PokerGameView.h"

#include <QWidget>

namespace {

QWidget *emptyPage(const char *name)
{
    auto *page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    return page;
}

// The hosted pages, built anew each time their page is selected. The hero-card
// page joins here with ShuihuCardGameView(onOpenCommunity) (cards/).
class DefaultDashboardPageFactory final : public DashboardPageFactory
{
public:
    QWidget *makeCommunityPage(const DashboardPageContext &) override
    {
        auto *page = new CommunityView;
        page->setObjectName(QStringLiteral("CommunityView"));
        return page;
    }
    QWidget *makePokerPage(const DashboardPageContext &context) override
    {
        auto *page = new PokerGameView(CommunityAccountStore::shared(), PokerGameView::makeDefaultPokerGame(),
                                       context.openCommunity, 7500, 386, 464);
        page->setObjectName(QStringLiteral("PokerGameView"));
        return page;
    }
    QWidget *makeShuihuCardsPage(const DashboardPageContext &) override { return emptyPage("ShuihuCardGameView"); }
};

} // namespace

std::shared_ptr<DashboardPageFactory> DashboardPageFactory::makeDefault()
{
    return std::make_shared<DefaultDashboardPageFactory>();
}
