#pragma once

// The two fixed card designs: the placeholder of a card not owned yet and the
// back of every card.

#include "cards/ShuihuCardCatalog.h"

#include <QWidget>

class QPainter;

class ShuihuLockedCard : public QWidget
{
    Q_OBJECT
public:
    explicit ShuihuLockedCard(const ShuihuCardDefinition &card, QWidget *parent = nullptr);

    // "天罡待聚" for the heavenly stars, "地煞待聚" for the earthly ones.
    static QString caption(qint64 rank);
    static QString accessibilityLabel(qint64 rank);
    static void paint(QPainter &painter, const QRectF &space, const ShuihuCardDefinition &card);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {110, 157}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ShuihuCardDefinition m_card;
};

class ShuihuCardBack : public QWidget
{
    Q_OBJECT
public:
    explicit ShuihuCardBack(QWidget *parent = nullptr);

    static void paint(QPainter &painter, const QRectF &space);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {210, 300}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};
