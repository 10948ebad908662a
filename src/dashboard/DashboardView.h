#pragma once

#include "dashboard/DashboardPage.h"
#include "dashboard/DashboardPageFactory.h"
#include "monitoring/DashboardTrendSample.h"
#include "monitoring/Snapshots.h"
#include "monitoring/codex/CodexQuotaSnapshot.h"
#include "ui/CockpitTheme.h"
#include "ui/PaintingHelpers.h"

#include <QColor>
#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class AppState;
class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;
class TabButton;

// The dashboard window's content: a scrolling page on the theme gradient with
// the header (page switcher, theme switcher, running indicator and, on the
// cockpit page, the summary pills) above the selected page.
class DashboardView : public QWidget
{
    Q_OBJECT
public:
    static inline const QString sportThemeKey = QStringLiteral("dashboardSportThemeEnabled");

    explicit DashboardView(AppState &state, QWidget *parent = nullptr,
                           std::shared_ptr<DashboardPageFactory> pages = DashboardPageFactory::makeDefault());
    ~DashboardView() override;

    AppState &state() const { return m_state; }
    DashboardPage selectedPage() const { return m_selectedPage; }
    bool sportThemeEnabled() const { return m_sportThemeEnabled; }
    CockpitTheme theme() const { return CockpitTheme{m_sportThemeEnabled}; }
    // The widget of the page shown now (made anew on every selection and theme flip).
    QWidget *pageWidget() const { return m_page; }
    // True while a page or theme change is animating.
    bool isAnimating() const;

    // The tab buttons' action: shows the page within the 0.18 s animation.
    void selectPage(DashboardPage page);
    // The theme buttons' action: writes the setting on every call (also when
    // unchanged, so the refresh scheduler re-reads it) and rebuilds on a change.
    void setSportThemeEnabled(bool enabled);
    // Selects the community page (the hosted game pages' sign-in link).
    void openCommunity();
    // The open-community action handed to hosted pages; does nothing once the view is gone.
    std::function<void()> openCommunityAction();

    static QString tabText(DashboardPage page);
    static QString tabSymbol(DashboardPage page);

    // MARK: texts and tints of the cockpit page
    static QString localizedStatusText(const QString &text);
    static QString sessionElapsedText(const QDateTime &start, const QDateTime &now);
    static QString memoryDetailText(const SystemSnapshot &system);
    static QString diskAvailableText(const SystemSnapshot &system);
    static QString diskCapacityText(const SystemSnapshot &system);
    static double diskUsedPercent(const SystemSnapshot &system);
    static QString diskUsedText(const SystemSnapshot &system);
    static QString rateText(quint64 bytesPerSecond);
    static QString diskIORatesText(const SystemSnapshot &system);
    static QString liveReadText(const SystemSnapshot &system);
    static QString liveWriteText(const SystemSnapshot &system);
    static QString resetDetailText(const CodexQuotaSnapshot &quota);
    static QString resetTimeText(const CodexQuotaSnapshot &quota);
    static QString cacheGrowthDetailText(const CacheEstimate &estimate);
    static QList<double> trendSeries(const QList<DashboardTrendSample> &samples,
                                     std::optional<double> DashboardTrendSample::*field);
    static std::optional<double> latestDiskIOActivity(const QList<DashboardTrendSample> &samples);
    static std::optional<double> fraction(std::optional<double> percent);
    static QColor batteryTint(const SystemSnapshot &system, bool dark = false);
    static QColor cacheGrowthTint(const CacheEstimate &estimate, bool dark = false);
    static QColor diskGrowthTint(const DiskGrowthSummary &growth, bool dark = false);

signals:
    void selectedPageChanged(DashboardPage page);
    void sportThemeChanged(bool enabled);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void rebuildContent();
    void showSelectedPage();
    QWidget *makePage();
    void applyPalette();
    void fadeIn(QWidget *widget);
    void followStoredTheme();

    AppState &m_state;
    std::shared_ptr<DashboardPageFactory> m_pages;
    bool m_sportThemeEnabled = false;
    DashboardPage m_selectedPage = DashboardPage::cockpit;

    Painting::BackgroundCache m_background;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    QVBoxLayout *m_headerLayout = nullptr;
    QPointer<QWidget> m_pills;
    QPointer<QWidget> m_page;
    std::array<TabButton *, 4> m_tabs{};
    std::array<TabButton *, 2> m_themeTabs{};
    QPointer<QVariantAnimation> m_animation;
};
