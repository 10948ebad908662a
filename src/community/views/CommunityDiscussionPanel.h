#pragma once

#include "community/client/CommunityModels.h"
#include "community/views/CommunityPalette.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <memory>

class CommunityAccountStore;
class CommunityMessageStore;
class QVBoxLayout;
class CommunityPanel;
class CommunityFeedback;
class CommunityText;
class CommunityPostList;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// The discussion section of the community page: the composer with its
// character counter and post button, the room's feedback line and the posts,
// newest first, each with a menu to report it or block its author.
class CommunityDiscussionPanel : public QWidget
{
    Q_OBJECT
public:
    CommunityDiscussionPanel(std::shared_ptr<CommunityMessageStore> board, CommunityAccountStore &account,
                             const CommunityPalette &palette, QWidget *parent = nullptr);
    ~CommunityDiscussionPanel() override;

    QString draft() const { return m_draft; }
    void setDraft(const QString &text);

    // The post button: a task that runs to its end even when the page goes away.
    void postDraft();
    void sendReport(const CommunityMessage &message, CommunityReportReason reason);
    void blockAuthor(const QString &authorKey);

    CommunityPanel *panel() const { return m_panel; }

private:
    QVBoxLayout *composer(QWidget *content);
    static QCoro::Task<void> runPost(std::shared_ptr<CommunityMessageStore> board,
                                     QPointer<CommunityAccountStore> account, QPointer<CommunityDiscussionPanel> panel,
                                     QString text);
    static QCoro::Task<void> runReport(std::shared_ptr<CommunityMessageStore> board, CommunityMessage message,
                                       CommunityReportReason reason);

    void editorChanged();
    void updateComposer();
    void updateFeedback();
    void updateMessages();
    void updatePlaceholders();
    void clockTick();

    std::shared_ptr<CommunityMessageStore> m_board;
    QPointer<CommunityAccountStore> m_account;
    CommunityPalette m_palette;
    QString m_draft;
    bool m_clamping = false;

    CommunityPanel *m_panel = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    CommunityText *m_counter = nullptr;
    QPushButton *m_postButton = nullptr;
    CommunityFeedback *m_feedback = nullptr;
    QWidget *m_loadingRow = nullptr;
    QWidget *m_emptyState = nullptr;
    CommunityPostList *m_list = nullptr;
    QTimer *m_clock = nullptr;
};
