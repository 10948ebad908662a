#pragma once

#include "dashboard/widgets/ThemedWidget.h"

#include <QRectF>
#include <QString>

class QPainter;
class QRegion;
class QVBoxLayout;
class ShrinkingLabel;

// A titled panel on the panel fill with a sheen, an outline and a soft shadow.
// The shadow reaches beyond the panel, so the widget that holds the panels paints
// it (paintShadows) before the panels paint themselves.
class StatusCenterPanel : public ThemedWidget
{
    Q_OBJECT
public:
    StatusCenterPanel(const CockpitTheme &theme, const QString &title, const QString &subtitle,
                      QWidget *parent = nullptr);

    QVBoxLayout *body() const { return m_body; }
    void setSubtitle(const QString &subtitle);
    QString subtitle() const;
    // A hairline across the body at this point of its stack.
    void addDivider();

    // Paints the shadows of every panel below `host` that reach `exposed`, in host
    // coordinates.
    static void paintShadows(QPainter &painter, QWidget *host, const QRegion &exposed);
    // Where paintShadows draws the shadow of a panel at `rect`.
    static QRectF shadowBounds(const QRectF &rect);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_body = nullptr;
    ShrinkingLabel *m_title = nullptr;
    ShrinkingLabel *m_subtitle = nullptr;
};
