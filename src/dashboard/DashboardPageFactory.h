#pragma once

#include "ui/CockpitTheme.h"

#include <functional>
#include <memory>

class QWidget;

// What a hosted page receives from the dashboard when it is built.
struct DashboardPageContext
{
    CockpitTheme theme;
    // Selects the community page (with the page animation); safe to call after
    // the dashboard is gone (then it does nothing).
    std::function<void()> openCommunity;
};

// Builds the pages of the community, poker and hero-card subsystems. The
// dashboard calls it each time one of those pages is selected (and again after
// a theme flip) and owns the widget it returns; a page lives only while shown.
class DashboardPageFactory
{
public:
    virtual ~DashboardPageFactory() = default;

    virtual QWidget *makeCommunityPage(const DashboardPageContext &context) = 0;
    virtual QWidget *makePokerPage(const DashboardPageContext &context) = 0;
    virtual QWidget *makeShuihuCardsPage(const DashboardPageContext &context) = 0;

    // The factory the application uses: the one place where the subsystems'
    // page views are plugged in.
    static std::shared_ptr<DashboardPageFactory> makeDefault();
};
