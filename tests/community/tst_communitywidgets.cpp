/*
 * Checks the community views against fixed expectations: palette colours per theme and per stored
 * setting, avatar initials and drawing, panel text elision and theme colours, feedback banners and
 * the sign-in notice. Each widget test renders the widget offscreen through renderAtWidth, which
 * first sizes it to the height it asks for at the given width, then probes single pixels for alpha
 * or colour within a tolerance. The rendered images are also written as PNG files by save, so a
 * run leaves pictures behind to inspect. Each _data function feeds rows through QTest columns to
 * the slot of the same name.
 */
#include "community/views/CommunityPalette.h"
#include "community/views/CommunityWidgets.h"

#include "TestHome.h"
#include "WidgetTests.h"
#include "system/Settings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

namespace {

// The widget at `width` and the height it asks for there.
QImage renderAtWidth(QWidget &widget, int width)
{
    widget.setFixedWidth(width);
    // heightForWidth gives zero or less when the widget's height does not depend on its width, and
    // then the size hint's height is used instead, so the image is never sized from a non-positive
    // height-for-width.
    widget.setFixedHeight(widget.heightForWidth(width) > 0 ? widget.heightForWidth(width) : widget.sizeHint().height());
    return render(widget, widget.size());
}

void save(const QImage &image, const QString &name)
{
    // The folder is relative to the working directory, so the pictures land wherever the test
    // runner starts; mkpath creates missing parents and also succeeds when the folder already
    // exists.
    const QString dir = QDir::currentPath() + QStringLiteral("/community-widgets");
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The colour a premultiplied pixel stands for, unpremultiplied.
QColor pixel(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y);
}

} // namespace

class TestCommunityWidgets : public QObject
{
    Q_OBJECT

private slots:
    void paletteColours_data()
    {
        QTest::addColumn<bool>("sport");
        QTest::addColumn<QColor>("accent");
        QTest::addColumn<QColor>("primary");
        QTest::addColumn<QColor>("panel");
        QTest::addColumn<QColor>("header");
        QTest::addColumn<QColor>("outline");
        // QTEST compares with QColor's equality, so the palette must build exactly these
        // components, not just colours that look close; the sport row gives every colour as
        // fractions, e.g. an accent of 0.91 red.
        QTest::newRow("sport") << true << QColor::fromRgbF(0.91f, 0.06f, 0.045f) << QColor::fromRgbF(1, 1, 1, 0.92f)
                               << QColor::fromRgbF(0.085f, 0.088f, 0.096f) << QColor::fromRgbF(0.02f, 0.022f, 0.026f)
                               << QColor::fromRgbF(1, 1, 1, 0.12f);
        // The normal accent is written in 8-bit components, and the other colours as fractions.
        QTest::newRow("normal") << false << QColor(0x00, 0x7A, 0xFF) << QColor::fromRgbF(0.105f, 0.115f, 0.13f)
                                << QColor::fromRgbF(1, 1, 1, 0.88f) << QColor::fromRgbF(0.925f, 0.935f, 0.95f)
                                << QColor::fromRgbF(0, 0, 0, 0.12f);
    }

    void paletteColours()
    {
        QFETCH(bool, sport);
        const CommunityPalette palette{sport};
        QTEST(palette.accent(), "accent");
        QTEST(palette.primaryText(), "primary");
        QTEST(palette.panelBackground(), "panel");
        QTEST(palette.headerBackground(), "header");
        QTEST(palette.outline(), "outline");
    }

    void paletteFollowsTheSetting_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("sport");
        // Only a stored bool true or the text "true" turns sport mode on; "yes", false and a
        // missing key all give the normal theme.
        QTest::newRow("absent") << QVariant() << false;
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("text true") << QVariant(QStringLiteral("true")) << true;
        QTest::newRow("false") << QVariant(false) << false;
        QTest::newRow("yes") << QVariant(QStringLiteral("yes")) << false;
    }

    void paletteFollowsTheSetting()
    {
        QFETCH(QVariant, stored);
        const QString key = QStringLiteral("dashboardSportThemeEnabled");
        // An invalid QVariant stands for the absent row, so the key is removed instead of being
        // stored.
        if (stored.isValid())
            Settings::instance().setValue(key, stored);
        else
            Settings::instance().remove(key);
        QTEST(CommunityPalette::fromSettings().sportMode, "sport");
        // Removing the key again keeps one row's value from leaking into the next row or into
        // later tests that share Settings::instance().
        Settings::instance().remove(key);
    }

    void avatarInitial_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        // The rows cover trimming, blank input giving no initial, and whole grapheme clusters: a
        // joined emoji sequence, a flag pair and a letter with a combining accent each stay in one
        // piece, and the combining row also shows that the base letter is upper-cased, as "quiet"
        // gives "Q".
        QTest::newRow("blank around") << QStringLiteral("  quiet\n") << QStringLiteral("Q");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("blank") << QStringLiteral(" \n\t") << QString();
        QTest::newRow("chinese") << QStringLiteral("岚舟") << QStringLiteral("岚");
        QTest::newRow("joined emoji") << QStringLiteral("👩‍💻 coder") << QStringLiteral("👩‍💻");
        QTest::newRow("flag") << QStringLiteral("🇯🇵x") << QStringLiteral("🇯🇵");
        QTest::newRow("combining mark") << QStringLiteral("e\u0301clair") << QStringLiteral("E\u0301");
    }

    void avatarInitial()
    {
        QFETCH(QString, name);
        const CommunityAvatar avatar(name, CommunityPalette::online(), 30);
        QTEST(avatar.initialText(), "initial");
    }

    void avatarGeometry()
    {
        CommunityAvatar avatar(QStringLiteral("quiet"), CommunityPalette::points(), 30);
        QCOMPARE(avatar.size(), QSize(30, 30));
        // 12.6 is 42 % of the 30 px side.
        QCOMPARE(avatar.initialPixelSize(), 12.6);
        QVERIFY(avatar.initialFont().bold());
        // The image starts fully transparent, so any alpha read back comes from what the avatar
        // painted.
        QImage image(avatar.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // An empty offset and region render the whole widget at the image's origin.
        avatar.render(&image, {}, {}, QWidget::DrawChildren);
        save(image, QStringLiteral("avatar-30"));
        // The circle touches the edges' midpoints and leaves the corners empty.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(29, 29)), 0);
        QVERIFY(qAlpha(image.pixel(1, 15)) > 0);
        QVERIFY(qAlpha(image.pixel(15, 1)) > 0);
        QVERIFY(qAlpha(image.pixel(28, 15)) > 0);
        // The fill is the tint at 15 %.
        const QColor fill = pixel(image, 4, 15);
        // The 0.02 tolerance absorbs 8-bit rounding: 0.15 × 255 is about 38.
        QVERIFY2(std::abs(fill.alphaF() - 0.15) < 0.02, qPrintable(QString::number(fill.alphaF())));

        CommunityAvatar empty(QString(), CommunityPalette::points(), 30);
        QImage blank(empty.size(), QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        empty.render(&blank, {}, {}, QWidget::DrawChildren);
        // Without a letter every painted pixel is the plain circle fill.
        for (int y = 6; y < 24; ++y)
            for (int x = 6; x < 24; ++x)
                QVERIFY(near(pixel(blank, x, y), fill, 4));
        // Because the empty avatar is only fill, a difference between the two images shows that a
        // letter was actually drawn.
        QVERIFY(image != blank);
    }

    void panelSubtitleStopsAfterTwoLines()
    {
        const QString longText = QStringLiteral("A subtitle that goes on and on, far longer than any panel is wide, so "
                                                "that it would need four or five lines to be read in full here.");
        const QString longTitle =
            QStringLiteral("A title that is also longer than the panel and wraps onto more lines");
        CommunityPanel panel(longTitle, longText, CommunityPalette{false}, new QLabel(QStringLiteral("content")));
        const QStringList subtitle = panel.subtitleText()->displayedLines(200);
        QCOMPARE(subtitle.size(), 2);
        // U+2026 is the ellipsis, so the second line was cut short rather than the text happening
        // to fit in two lines.
        QVERIFY(subtitle.last().endsWith(QChar(0x2026)));
        // At the same width the title gets no such cap and runs past two lines.
        QVERIFY(panel.titleText()->displayedLines(200).size() > 2);
        // Short subtitles are not elided.
        CommunityPanel shortPanel(QStringLiteral("积分排名 / Points Leaderboard"),
                                  QStringLiteral("公开资料才会显示 / Public profiles only"), CommunityPalette{false},
                                  nullptr);
        // The panel is also built with no content widget, and the short subtitle at 300 px stays
        // one line with no ellipsis.
        QCOMPARE(shortPanel.subtitleText()->displayedLines(300),
                 QStringList{QStringLiteral("公开资料才会显示 / Public profiles only")});
        save(renderAtWidth(panel, 228), QStringLiteral("panel-long"));
    }

    void panelFollowsTheTheme_data()
    {
        QTest::addColumn<bool>("sport");
        QTest::newRow("normal") << false;
        QTest::newRow("sport") << true;
    }

    void panelFollowsTheTheme()
    {
        QFETCH(bool, sport);
        const CommunityPalette palette{sport};
        CommunityPanel panel(QStringLiteral("岚舟账户 / Account"),
                             QStringLiteral("登录、在线积分与公开资料 / Sign in, points & profile"), palette,
                             new QWidget);
        const QImage image = renderAtWidth(panel, 320);
        save(image, sport ? QStringLiteral("panel-sport") : QStringLiteral("panel-normal"));
        // Inside: the panel background; on the border: background and outline blended; outside the corner: nothing.
        QColor expected = palette.panelBackground();
        // A point centred horizontally and 5 px above the bottom is inside the panel, clear of its
        // border; the top edge at the same x differs from it because the outline blends in there,
        // and (0,0) lies outside the rounded corner.
        QVERIFY2(near(pixel(image, 160, image.height() - 5), expected, 3),
                 qPrintable(pixel(image, 160, image.height() - 5).name(QColor::HexArgb)));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QVERIFY(pixel(image, 160, 0) != pixel(image, 160, image.height() - 5));
        // The title and subtitle colours come from the palette passed in, not from a fixed theme.
        QCOMPARE(panel.titleText()->color(), palette.primaryText());
        QCOMPARE(panel.subtitleText()->color(), palette.secondaryText());
    }

    void feedbackLooksTheSameInBothThemes()
    {
        CommunityFeedback normal(QStringLiteral("排行榜暂时不可用 / Leaderboard unavailable"),
                                 CommunityPalette::errorTint(), CommunityPalette{false});
        CommunityFeedback sport(QStringLiteral("排行榜暂时不可用 / Leaderboard unavailable"),
                                CommunityPalette::errorTint(), CommunityPalette{true});
        const QImage a = renderAtWidth(normal, 320);
        const QImage b = renderAtWidth(sport, 320);
        save(a, QStringLiteral("feedback"));
        // QImage equality compares every pixel, so the feedback must draw only from its tint and
        // nothing from the palette's theme.
        QCOMPARE(a, b);
        // 5 px from the right edge on the middle row the banner shows its fill alone, which must
        // be the tint at about 10 %.
        const QColor fill = pixel(a, 315, a.height() / 2);
        QVERIFY(std::abs(fill.alphaF() - 0.1) < 0.02);
    }

    void feedbackShowsMarkupAsText()
    {
        CommunityFeedback feedback(QStringLiteral("<b>bold</b>"), CommunityPalette::points(), CommunityPalette{false});
        // The text is kept and laid out as written, so the tags appear instead of bold type.
        QCOMPARE(feedback.text(), QStringLiteral("<b>bold</b>"));
        QCOMPARE(feedback.findChild<CommunityText *>()->displayedLines(400),
                 QStringList{QStringLiteral("<b>bold</b>")});
    }

    void signInNoticeIsShownInFull_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("330") << 330;
        QTest::newRow("240") << 240;
        QTest::newRow("160") << 160;
    }

    void signInNoticeIsShownInFull()
    {
        QFETCH(int, width);
        CommunitySignInButton notice(nullptr, CommunityPalette{false}.accent());
        // With a maximum of 350, the widest row, 330 + 20, fits exactly at the cap.
        QVERIFY(notice.maximumWidth() <= 350);
        const QImage image = renderAtWidth(notice, width + 20);
        save(image, QStringLiteral("signin-%1").arg(width));
        for (CommunityText *text : {notice.title(), notice.detail()}) {
            const QStringList lines = text->displayedLines(text->width());
            QVERIFY(!lines.isEmpty());
            // Spaces are dropped from both sides because wrapping leaves them out at line breaks,
            // so the joined lines must match the full text: no word is cut or elided at any tested
            // width.
            QCOMPARE(lines.join(QString()).remove(QLatin1Char(' ')), text->text().remove(QLatin1Char(' ')));
            // Tall enough to paint every line.
            QVERIFY(text->height() >= text->heightForWidth(text->width()));
        }
        // Nothing to click or focus.
        QCOMPARE(notice.focusPolicy(), Qt::NoFocus);
        // No child is a button, so the notice offers nothing to press.
        QVERIFY(notice.findChildren<QAbstractButton *>().isEmpty());
    }
};

TAMBREL_TEST_MAIN(TestCommunityWidgets, QApplication)
#include "tst_communitywidgets.moc"
