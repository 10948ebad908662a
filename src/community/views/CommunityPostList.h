#pragma once

#include "community/client/CommunityModels.h"
#include "community/views/CommunityPalette.h"

#include <QFont>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

class CommunityText;

// The discussion room's posts, newest first, as a lazy column: every post has
// a height (measured once per width, a little at a time, estimated until
// then), but a row widget exists only for the posts in or near the part of
// the column that can be seen; scrolling makes and drops rows. A new list of
// posts is matched to the shown one by id, so a block or a refresh removes,
// inserts and moves rows and keeps the others as they are.
class CommunityPostList : public QWidget
{
    Q_OBJECT
public:
    static constexpr int rowSpacing = 8;
    // The most UTF-16 units of a post's text (or name) that are laid out.
    static constexpr qsizetype maximumShownLength = 2000;

    // `text` when it is short enough to lay out; otherwise its first whole
    // characters within the limit followed by "…".
    static QString shownText(const QString &text);

    explicit CommunityPostList(const CommunityPalette &palette, QWidget *parent = nullptr);
    ~CommunityPostList() override;

    // Shows these posts in this order.
    void setMessages(const QList<CommunityMessage> &messages);
    int count() const { return int(m_rows.size()); }
    // Keeps the relative times of the rows current.
    void updateRelativeTimes();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void reportRequested(const CommunityMessage &message, CommunityReportReason reason);
    void blockRequested(const QString &authorKey);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Row
    {
        CommunityMessage message;
        QString text; // as shown
        QString name; // as shown
        int units = 0; // the text's length for estimates, a line break counting as half a line
        int width = -1; // the width `height` was measured at
        int height = 0;
        int top = 0;
        QPointer<QWidget> widget;
    };
    struct Metrics
    {
        int width = -1;
        int base = 0; // the row without its text lines
        int textWidth = 1; // the width the text wraps at
        double unitsPerLine = 1;
    };

    const Metrics &metricsFor(int width) const;
    int textHeight(int lines) const;
    int estimatedHeight(const Row &row, int width) const;
    int measuredHeight(const Row &row, int width) const;
    void measure(Row &row);
    void measureSome();
    void placeRows();
    void updateRows();
    void makeAndDropRows(bool dropping);
    void dropWidget(Row &row);
    QRect seenArea() const;
    void watchAncestors();
    QWidget *makeRow(const Row &row);

    CommunityPalette m_palette;
    QFont m_textFont;
    double m_lineSpacing = 0;
    std::vector<Row> m_rows;
    int m_total = 0;
    qsizetype m_cursor = 0; // rows before it are measured at width()
    QTimer m_measureTimer;
    QTimer m_fillTimer;
    QIcon m_menuIcon;
    bool m_updating = false;
    QList<QPointer<QWidget>> m_watched;
    // The last two widths asked for: the real one, and one a layout tried.
    mutable Metrics m_metrics[2];
    mutable std::unique_ptr<QWidget> m_prototype;
    mutable CommunityText *m_prototypeText = nullptr;
};
