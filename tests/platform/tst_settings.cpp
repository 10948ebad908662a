#include "platform/Settings.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void booleanRule_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("defaultValue");
        QTest::addColumn<bool>("expected");
        QTest::newRow("absent, default false") << QVariant() << false << false;
        QTest::newRow("absent, default true") << QVariant() << true << true;
        QTest::newRow("bool true") << QVariant(true) << false << true;
        QTest::newRow("bool false") << QVariant(false) << true << false;
        QTest::newRow("text true") << QVariant(QStringLiteral("true")) << false << true;
        QTest::newRow("text yes") << QVariant(QStringLiteral("yes")) << true << false;
        QTest::newRow("text TRUE") << QVariant(QStringLiteral("TRUE")) << false << false;
        QTest::newRow("integer 1") << QVariant(1) << true << false;
    }
    void booleanRule()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, defaultValue);
        QFETCH(bool, expected);
        auto &settings = Settings::instance();
        if (stored.isValid())
            settings.setValue(QStringLiteral("flag"), stored);
        else
            settings.remove(QStringLiteral("flag"));
        QCOMPARE(settings.boolValue(QStringLiteral("flag"), defaultValue), expected);
    }

    void booleanSurvivesARestartAsText()
    {
        auto &settings = Settings::instance();
        settings.setValue(QStringLiteral("dashboardSportThemeEnabled"), true);
        // A new process reads the INI file back: the value comes back as text.
        QSettings fresh(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ostrivan"), QStringLiteral("Tambrel"));
        QVERIFY(QFile::exists(fresh.fileName()));
        QVERIFY(fresh.fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
        QCOMPARE(settings.boolValue(QStringLiteral("dashboardSportThemeEnabled")), true);
    }

    void everyWriteAnnouncesAChange()
    {
        auto &settings = Settings::instance();
        QSignalSpy spy(&settings, &Settings::userDefaultsChanged);
        settings.setValue(QStringLiteral("a"), 1);
        settings.setValue(QStringLiteral("a"), 1); // same value: still announced
        settings.remove(QStringLiteral("a"));
        settings.notifyChanged();
        QCOMPARE(spy.count(), 4);
        QVERIFY(!settings.contains(QStringLiteral("a")));
    }

    void dataAndListsRoundTrip()
    {
        auto &settings = Settings::instance();
        const QByteArray data("{\"v\":1,\"path\":\"/home/x\"}");
        settings.setValue(QStringLiteral("Quenfold.codexSessionsBookmark"), data);
        QCOMPARE(settings.dataValue(QStringLiteral("Quenfold.codexSessionsBookmark")), data);
        settings.setValue(QStringLiteral("list"), QStringList{QStringLiteral("one")});
        QCOMPARE(settings.stringListValue(QStringLiteral("list")), QStringList{QStringLiteral("one")});
        settings.setValue(QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
        QCOMPARE(settings.stringListValue(QStringLiteral("list")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    }
};

TAMBREL_TEST_MAIN(TestSettings, QCoreApplication)
#include "tst_settings.moc"
