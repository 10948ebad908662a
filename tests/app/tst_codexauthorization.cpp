/*
 * Tests how Codex log access is authorized, through AppState with a folder chooser the test
 * supplies and through the panel's own chooser on a live QFileDialog. Each AppState case calls
 * authorizeCodexLogs, drains the queued work with settle, then checks the quota snapshot, whether
 * a bookmark was saved in Settings and the dashboard's trend sample count. That count goes from 1
 * to 2 only when a refresh ran. init removes the bookmark first, so no grant carries over from one
 * case to the next.
 */
#include "ShellFakes.h"
#include "TestHome.h"
#include "WaitLimits.h"

#include "app/CodexLogPanel.h"
#include "monitoring/codex/CodexLogAccess.h"
#include "system/Settings.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// A scratch folder that leaves the test's home and settings where they are.
struct Scratch
{
    QTemporaryDir dir;
    QString path() const { return dir.path(); }
    QString makeDir(const QString &relative) const
    {
        // The result of mkpath is not checked; a failure shows up later, when the folder is used.
        QDir().mkpath(dir.path() + QLatin1Char('/') + relative);
        return dir.path() + QLatin1Char('/') + relative;
    }
    void writeFile(const QString &relative, const QByteArray &content) const
    {
        const QString p = dir.path() + QLatin1Char('/') + relative;
        // Creates every missing parent, so nested paths such as ".codex/sessions/2026/01/…" can be
        // written in one call.
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        // QVERIFY only returns from this helper, so the calling test goes on and fails at its
        // later checks.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
};

// Runs three rounds of events, queue and events, so that work started by one round's events is
// also drained, up to that depth.
void settle(AppState &state)
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        state.waitForQueue();
        QCoreApplication::processEvents();
    }
}

} // namespace

class TestCodexAuthorization : public QObject
{
    Q_OBJECT

private slots:
    void init() { Settings::instance().remove(CodexLogAccess::bookmarkKey()); }
    void cancellingChangesNothing();
    void folderWithoutLogsPublishesTheFailure();
    void folderWithLogsIsGrantedAndRefreshes();
    void openPanelAsksForAFolder();
};

void TestCodexAuthorization::cancellingChangesNothing()
{
    FakeServices fakes;
    AppState state(fakes.services());
    // Starts as a non-empty value, so a chooser that is never called fails the comparison instead
    // of passing as nullopt.
    std::optional<QString> askedFrom = QStringLiteral("unset");
    state.setFolderChooser([&](const std::optional<QString> &start) {
        askedFrom = start;
        // An empty optional is how a chooser reports a cancelled dialog.
        return std::optional<QString>();
    });
    const CodexQuotaSnapshot before = state.codexQuota();
    state.authorizeCodexLogs();
    settle(state);
    // The panel starts in the real home's ".codex" when that exists.
    const QString root = CodexLogAccess::defaultCodexRoot();
    QCOMPARE(askedFrom, QFileInfo::exists(root) ? std::optional<QString>(root) : std::nullopt);
    QCOMPARE(state.codexQuota(), before);
    QCOMPARE(state.dashboardTrendSamples().size(), 1);
    QVERIFY(!Settings::instance().contains(CodexLogAccess::bookmarkKey()));
}

void TestCodexAuthorization::folderWithoutLogsPublishesTheFailure()
{
    const Scratch scratch;
    const QString codex = scratch.makeDir(QStringLiteral(".codex"));
    // The dot-file is the only file under sessions, so the folder has no logs that count.
    scratch.writeFile(QStringLiteral(".codex/sessions/.hidden.jsonl"), "{}\n"); // hidden: does not count

    FakeServices fakes;
    AppState state(fakes.services());
    state.setFolderChooser([&](const std::optional<QString> &) { return std::optional<QString>(codex); });
    state.authorizeCodexLogs();
    settle(state);

    const CodexQuotaSnapshot &q = state.codexQuota();
    QCOMPARE(q.sourceDescription, QStringLiteral("Codex log authorization failed"));
    QCOMPARE(q.individualLimitDescription,
             QStringLiteral("No Codex JSONL logs found in ") + codex
                 + QStringLiteral("/sessions. Select ~/.codex or ~/.codex/sessions."));
    QCOMPARE(q.creditsDescription, QStringLiteral("Not reported"));
    QVERIFY(!q.remainingPercent);
    QVERIFY(!Settings::instance().contains(CodexLogAccess::bookmarkKey()));
    QCOMPARE(state.dashboardTrendSamples().size(), 1); // no refresh
}

void TestCodexAuthorization::folderWithLogsIsGrantedAndRefreshes()
{
    const Scratch scratch;
    const QString home = scratch.path();
    // The log sits two folders below sessions and is still found. The chosen folder is home, and
    // sessions is found through its ".codex".
    scratch.writeFile(QStringLiteral(".codex/sessions/2026/01/rollout.jsonl"), "{}\n");

    FakeServices fakes;
    AppState state(fakes.services());
    state.setFolderChooser([&](const std::optional<QString> &) { return std::optional<QString>(home); });
    state.authorizeCodexLogs();
    // The refresh has already begun when authorizeCodexLogs returns, before any events are
    // processed.
    QVERIFY(state.isRefreshing());
    settle(state);

    QVERIFY(Settings::instance().contains(CodexLogAccess::bookmarkKey()));
    const auto access = CodexLogAccess::resolveBookmarkedAccess();
    QVERIFY(access);
    QCOMPARE(access->scopeURL, std::optional<QString>(home)); // the chosen folder, not its sessions folder
    QCOMPARE(access->sessionsURL, home + QStringLiteral("/.codex/sessions"));
    QCOMPARE(state.dashboardTrendSamples().size(), 2);
}

void TestCodexAuthorization::openPanelAsksForAFolder()
{
    const Scratch scratch;
    const QString chosen = scratch.makeDir(QStringLiteral("logs"));
    bool checked = false;
    // Whatever the checks find, the dialog never stays open.
    QTimer::singleShot(WaitLimits::hangMilliseconds, this, [] {
        if (auto *dialog = QApplication::activeModalWidget())
            QMetaObject::invokeMethod(dialog, "reject");
    });
    // Fires inside the modal loop of the chooser called below, once the dialog is showing. A
    // failed check only leaves this lambda, so checked stays false and the timer above closes the
    // dialog.
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
        QVERIFY(dialog->testOption(QFileDialog::ReadOnly));
        // Hidden folders must be listed, or ".codex" could not be picked.
        QVERIFY(dialog->filter() & QDir::Hidden);
        QCOMPARE(dialog->labelText(QFileDialog::Accept), QStringLiteral("授权 / Authorize"));
        auto *message = dialog->findChild<QLabel *>(QStringLiteral("codexLogPanelMessage"));
        QVERIFY(message);
        QCOMPARE(message->text(),
                 QStringLiteral("选择 ~/.codex 或 ~/.codex/sessions，以便岚舟在沙盒中读取本地额度日志。"));
        dialog->setDirectory(scratch.path());
        dialog->selectFile(chosen);
        checked = true;
        QPushButton *authorize = nullptr;
        // The Authorize button is found by its text, because its label is custom.
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("授权 / Authorize"))
                authorize = b;
        QVERIFY(authorize);
        authorize->click();
    });
    const auto result = CodexLogPanel::folderChooser()(scratch.path());
    QVERIFY(checked);
    QVERIFY(result);
    // Both paths are made canonical, so a symlinked temporary path still matches.
    QCOMPARE(QFileInfo(*result).canonicalFilePath(), QFileInfo(chosen).canonicalFilePath());

    // Rejects the next dialog at once, to check that a cancel gives an empty result when no start
    // folder is given.
    QTimer::singleShot(0, this, [] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()))
            QMetaObject::invokeMethod(dialog, "reject");
    });
    QVERIFY(!CodexLogPanel::folderChooser()(std::nullopt));
}

TAMBREL_TEST_MAIN(TestCodexAuthorization, QApplication)
#include "tst_codexauthorization.moc"
