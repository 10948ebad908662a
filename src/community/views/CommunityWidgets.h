#pragma once

#include "community/views/CommunityPalette.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class CommunityAccountStore;
class QAbstractButton;
class QProgressBar;

// A painted text: always plain text (never markup), wrapped over at most
// `maximumLines` lines (0: as many as it needs), the last shown line elided
// at its end. Its height follows its width.
class CommunityText : public QWidget
{
    Q_OBJECT
public:
    explicit CommunityText(const QString &text, const QFont &font, const QColor &color, int maximumLines = 0,
                           QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    QFont textFont() const { return m_font; }
    // A one-line text never wraps: it elides at its end instead.
    void setSingleLine(bool single);

    // The lines as they are painted at `width`: wrapped, cut after the last
    // allowed line, that line elided. The lines of the last width asked for
    // are kept until the text or its look changes.
    QStringList displayedLines(int width) const;

    // The same lines for any text, without a widget.
    static QStringList layoutLines(const QString &text, const QFont &font, int width, int maximumLines,
                                   bool singleLine);
    // How many lines layoutLines would give, without making them.
    static int lineCount(const QString &text, const QFont &font, int width, int maximumLines, bool singleLine);
    // The height of `lines` lines (at least one) of `font`.
    static int linesHeight(int lines, const QFont &font);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void forgetLayout();

    QString m_text;
    QFont m_font;
    QColor m_color;
    int m_maximumLines = 0;
    bool m_singleLine = false;
    mutable int m_linesWidth = -1;
    mutable QStringList m_lines;
    mutable int m_naturalWidth = -1;
    mutable int m_naturalLines = 0;
};

// A system symbol drawn at a text size and colour.
class CommunitySymbol : public QWidget
{
    Q_OBJECT
public:
    CommunitySymbol(const QString &name, double pixelSize, const QColor &color, QWidget *parent = nullptr);
    QString name() const { return m_name; }
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    double m_pixelSize;
    QColor m_color;
};

namespace CommunityWidgets {
// An icon of a system symbol, for buttons.
QIcon symbolIcon(const QString &name, double pixelSize, const QColor &color);
// The first user-perceived character of the trimmed name, upper-cased; "" for
// an empty or blank name.
QString initial(const QString &name);
// Button looks: filled with the accent (white label), outlined, or plain text in
// the tint. Disabled, the first two take the theme's disabled look.
void styleProminent(QAbstractButton *button, const CommunityPalette &palette);
void styleBordered(QAbstractButton *button, const CommunityPalette &palette);
void styleBorderless(QAbstractButton *button, const QColor &tint);
// The application's keyboard focus mark over a control the style paints, in the
// theme's accent (`FocusRing`), or in a second colour where the control's own
// `fill` is too near the accent.
void markFocus(QWidget *control, const CommunityPalette &palette, const QColor &fill = {});
// The small busy bar of a row that waits for the service (no figure, 48 x 6).
QProgressBar *smallSpinner(QWidget *parent);
} // namespace CommunityWidgets

// The titled card that holds each section of the community page.
class CommunityPanel : public QWidget
{
    Q_OBJECT
public:
    CommunityPanel(const QString &title, const QString &subtitle, const CommunityPalette &palette, QWidget *content,
                   QWidget *parent = nullptr);

    CommunityPalette communityPalette() const { return m_palette; }
    CommunityText *titleText() const { return m_title; }
    CommunityText *subtitleText() const { return m_subtitle; }
    QWidget *content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    CommunityPalette m_palette;
    CommunityText *m_title;
    CommunityText *m_subtitle;
    QWidget *m_content;
};

// A round badge with the first letter of a name.
class CommunityAvatar : public QWidget
{
    Q_OBJECT
public:
    CommunityAvatar(const QString &name, const QColor &tint, double size, QWidget *parent = nullptr);

    QString name() const { return m_name; }
    QColor tint() const { return m_tint; }
    QString initialText() const { return CommunityWidgets::initial(m_name); }
    // The initial's font: size × 0.42, bold, rounded.
    QFont initialFont() const;
    double initialPixelSize() const { return m_size * 0.42; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    QColor m_tint;
    double m_size;
};

// A one-line tinted notice with the info symbol.
class CommunityFeedback : public QWidget
{
    Q_OBJECT
public:
    CommunityFeedback(const QString &text, const QColor &tint, const CommunityPalette &palette,
                      QWidget *parent = nullptr);

    QString text() const { return m_text->text(); }
    void setText(const QString &text) { m_text->setText(text); }
    QColor tint() const { return m_tint; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_tint;
    CommunityText *m_text;
};

// The sign-in slot of the account panel: a fixed notice about the editions,
// with nothing to click and no sign-in of its own.
class CommunitySignInButton : public QWidget
{
    Q_OBJECT
public:
    static QString titleText();
    static QString detailText();

    CommunitySignInButton(CommunityAccountStore *account, const QColor &tint, QWidget *parent = nullptr);

    CommunityText *title() const { return m_title; }
    CommunityText *detail() const { return m_detail; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyTextColours();

    QPointer<CommunityAccountStore> m_account;
    QColor m_tint;
    // View state kept for its owner; the notice never reads it.
    QString m_nonce;
    std::optional<QString> m_feedback;
    CommunityText *m_title;
    CommunityText *m_detail;
};
