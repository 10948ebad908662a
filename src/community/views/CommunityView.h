#pragma once

#include "community/client/CommunityModels.h"
#include "community/views/CommunityPalette.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <memory>
#include <optional>

class CommunityAccountStore;
class CommunityDiscussionPanel;
class CommunityMessageStore;
class CommunityPanel;
class CommunityFeedback;
class CommunityText;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The dashboard's community page: a header card with the refresh button, the
// account and leaderboard panels side by side, and the discussion panel. It
// reads the shared account store and a room store of its own, and keeps only
// editor state. Its colours follow "dashboardSportThemeEnabled" as it was when
// the page was made (the dashboard rebuilds the page on a theme switch).
class CommunityView : public QWidget
{
    Q_OBJECT
public:
    // The pure parts of the page.
    static QString activityText(qint64 activeSeconds);
    static QString earningText(bool isAccruing);
    static bool isSaveEnabled(const QString &nickname, bool isSavingProfile);
    // What a save would send, or none when it would send nothing.
    struct ProfileChange
    {
        QString nickname;
        bool leaderboardVisible = true;
        bool operator==(const ProfileChange &) const = default;
    };
    static std::optional<ProfileChange> profileChange(const QString &nickname, bool leaderboardVisible,
                                                      bool isSavingProfile,
                                                      const std::optional<CommunityAccount> &account);
    static constexpr int leaderboardLength = 5;

    explicit CommunityView(QWidget *parent = nullptr);
    // A page for another account store (tests).
    explicit CommunityView(CommunityAccountStore &account, QWidget *parent = nullptr);
    ~CommunityView() override;

    CommunityPalette communityPalette() const { return m_palette; }
    CommunityMessageStore *board() const { return m_board.get(); }
    QString draft() const;
    QString nickname() const { return m_nickname; }
    bool leaderboardVisible() const { return m_leaderboardVisible; }
    bool isSavingProfile() const { return m_isSavingProfile; }

    void syncProfileFields();
    void refreshAll();
    void saveProfile();
    void leaderboardVisibilityChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    static QCoro::Task<void> runAppear(QPointer<CommunityView> view, qint64 generation);
    static QCoro::Task<void> runRefresh(QPointer<CommunityAccountStore> account,
                                        std::shared_ptr<CommunityMessageStore> board);
    static QCoro::Task<void> runSave(QPointer<CommunityAccountStore> account, QPointer<CommunityView> view,
                                     QString nickname, bool leaderboardVisible);

    void build();
    QWidget *headerCard();
    QWidget *accountSection();
    QWidget *signedInAccount(QWidget *parent);
    QWidget *signedOutPrompt(QWidget *parent);
    QWidget *leaderboardSection();
    void updateAccount();
    void updateLeaderboard();
    void updateRefreshButton();
    void accountMaybeChangedIdentity();
    void setNicknameField(const QString &text);
    void setVisibleSwitch(bool value);

    QPointer<CommunityAccountStore> m_account;
    std::shared_ptr<CommunityMessageStore> m_board;
    CommunityPalette m_palette;
    QString m_nickname;
    bool m_leaderboardVisible = true;
    bool m_isSavingProfile = false;
    std::optional<QString> m_shownAccountId;
    qint64 m_appearGeneration = 0;
    bool m_syncing = false;

    QPushButton *m_refreshButton = nullptr;
    QWidget *m_restoringRow = nullptr;
    QWidget *m_signedIn = nullptr;
    QWidget *m_signedOut = nullptr;
    CommunityFeedback *m_errorLine = nullptr;
    QWidget *m_avatarSlot = nullptr;
    CommunityText *m_accountName = nullptr;
    CommunityText *m_earning = nullptr;
    CommunityText *m_points = nullptr;
    QLineEdit *m_nicknameField = nullptr;
    QPushButton *m_saveButton = nullptr;
    QCheckBox *m_visibleSwitch = nullptr;
    CommunityText *m_activity = nullptr;
    QPushButton *m_signOutButton = nullptr;
    QWidget *m_boardEmpty = nullptr;
    QWidget *m_boardProgress = nullptr;
    CommunityText *m_boardEmptyText = nullptr;
    QWidget *m_boardRows = nullptr;
    QVBoxLayout *m_boardRowsLayout = nullptr;
    CommunityDiscussionPanel *m_discussion = nullptr;
};
