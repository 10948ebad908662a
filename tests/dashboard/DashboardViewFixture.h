#pragma once

// What the dashboard's widget tests share on top of DashboardFixture.h: plain
// pages for the tabs a test is not about, and a wait for the view to be still.

#include "dashboard/DashboardPageFactory.h"
#include "dashboard/DashboardView.h"

#include "WaitLimits.h"

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

namespace fixture {

// Empty pages for the community, poker and album tabs: the test is about the cockpit.
struct PlainPages : DashboardPageFactory
{
    QWidget *makeCommunityPage(const DashboardPageContext &) override { return new QWidget; }
    QWidget *makePokerPage(const DashboardPageContext &) override { return new QWidget; }
    QWidget *makeShuihuCardsPage(const DashboardPageContext &) override { return new QWidget; }
};

// Waits until the page's fade is over and the pages it replaced are gone.
inline void settle(DashboardView &view)
{
    QTRY_VERIFY_WITH_TIMEOUT(!view.isAnimating(), WaitLimits::hangMilliseconds);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace fixture
