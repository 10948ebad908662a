#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A private home for one test process: HOME and the XDG folders point into a
// temporary folder before anything reads a setting or a standard path.
class TestHome
{
public:
    TestHome();
    ~TestHome();

    QString path() const { return m_dir.path(); }
    QString configHome() const;
    QString dataHome() const;

    // Makes the folder (and its parents) below the home and returns its absolute path.
    QString makeDir(const QString &relative) const;
    // Writes a file below the home (parents made) and returns its absolute path.
    QString writeFile(const QString &relative, const QByteArray &content) const;

private:
    QTemporaryDir m_dir;
};

// Like QTEST_MAIN, but the test runs inside a fresh TestHome and QStandardPaths
// stays in its real (non-test) mode so the application's own paths are exercised.
#define TAMBREL_TEST_MAIN(TestObject, AppClass)                                                                        \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        TestHome home;                                                                                                 \
        AppClass app(argc, argv);                                                                                      \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
