/*
 * Builds the discussion panel of a community page: a composer, a feedback line, and then one of a
 * loading row, the post list or an empty state, all inside a CommunityPanel. Store signals drive
 * the update methods, which read the store's current values rather than any signal arguments.
 * Editor changes are clamped and mirrored into m_draft, and m_draft is what a post sends. Posts
 * and reports run in detached tasks that hold the store by shared_ptr and the panel only by
 * QPointer, so a panel closed during a request is never touched.
 */
#include "community/views/CommunityDiscussionPanel.h"

#include "community/client/CommunityAccountStore.h"
#include "community/client/CommunityMessageStore.h"
#include "community/views/CommunityPostList.h"
#include "community/views/CommunityTexts.h"
#include "community/views/CommunityWidgets.h"
#include "ui/Fonts.h"
#include "ui/SlimScrollBarStyle.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A rounded box filled and outlined in the page's field colours.
class FieldBox : public QWidget
{
public:
    FieldBox(const QColor &fill, const QColor &outline, QWidget *parent = nullptr)
        : QWidget(parent), m_fill(fill), m_outline(outline)
    {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Insetting by half a pixel keeps the whole 1-pixel outline inside the widget's rectangle,
        // so no edge of the stroke is clipped.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        // The fill is drawn first and the outline second, so the stroke stays on top.
        painter.fillPath(path, m_fill);
        painter.setPen(QPen(m_outline, 1));
        painter.drawPath(path);
    }

private:
    QColor m_fill;
    QColor m_outline;
};

} // namespace

// MARK: the panel

CommunityDiscussionPanel::CommunityDiscussionPanel(std::shared_ptr<CommunityMessageStore> board,
                                                   CommunityAccountStore &account, const CommunityPalette &palette,
                                                   QWidget *parent)
    : QWidget(parent), m_board(std::move(board)), m_account(&account), m_palette(palette)
{
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    // composer() creates m_editor, m_counter and m_postButton, which the connections and the
    // update calls below depend on, so it must run first.
    stack->addLayout(composer(content));

    // The feedback line.
    m_feedback = new CommunityFeedback(QString(), CommunityPalette::points(), palette, content);
    m_feedback->setObjectName(QStringLiteral("roomFeedback"));
    stack->addWidget(m_feedback);

    // Loading row, posts, or the empty state.
    m_loadingRow = new QWidget(content);
    m_loadingRow->setObjectName(QStringLiteral("roomLoading"));
    m_loadingRow->setMinimumHeight(100);
    auto *loading = new QHBoxLayout(m_loadingRow);
    loading->setSpacing(8);
    loading->addStretch(1);
    loading->addWidget(CommunityWidgets::smallSpinner(m_loadingRow), 0, Qt::AlignVCenter);
    auto *loadingText = new CommunityText(QStringLiteral("正在加载交流内容 / Loading discussion"),
                                          Fonts::font(TextStyle::Caption), palette.secondaryText(), 1, m_loadingRow);
    loadingText->setSingleLine(true);
    loading->addWidget(loadingText, 0, Qt::AlignVCenter);
    loading->addStretch(1);
    stack->addWidget(m_loadingRow);

    m_list = new CommunityPostList(palette, content);
    m_list->setObjectName(QStringLiteral("messageList"));
    m_list->setAccessibleName(QStringLiteral("岚舟交流室 / Discussion"));
    // A report or block request from a row goes to the store. Blocking changes blockedAuthors, and
    // that signal rebuilds the list without the blocked author's posts.
    connect(m_list, &CommunityPostList::reportRequested, this, &CommunityDiscussionPanel::sendReport);
    connect(m_list, &CommunityPostList::blockRequested, this, &CommunityDiscussionPanel::blockAuthor);
    stack->addWidget(m_list);

    m_emptyState = new QWidget(content);
    m_emptyState->setObjectName(QStringLiteral("roomEmpty"));
    m_emptyState->setMinimumHeight(120);
    auto *empty = new QVBoxLayout(m_emptyState);
    empty->setSpacing(8);
    empty->addStretch(1);
    empty->addWidget(new CommunitySymbol(QStringLiteral("bubble.left.and.bubble.right"),
                                         Fonts::pixelSize(TextStyle::Title2), palette.secondaryText(), m_emptyState),
                     0, Qt::AlignHCenter);
    auto *emptyText = new CommunityText(QStringLiteral("还没有留言，来发第一条吧 / No posts yet"),
                                        Fonts::font(TextStyle::Callout), palette.secondaryText(), 1, m_emptyState);
    emptyText->setSingleLine(true);
    emptyText->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    empty->addWidget(emptyText, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    stack->addWidget(m_emptyState);

    // The content widget is handed to the CommunityPanel with its title and subtitle, and that
    // panel is the only widget in this widget's own layout.
    m_panel = new CommunityPanel(
        QStringLiteral("岚舟交流室 / Discussion"),
        QStringLiteral(
            "每次发言 3 积分；请勿发布链接、联系方式或敏感信息 / 3 points per post; keep it safe and useful"),
        palette, content, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_panel);

    connect(m_editor, &QPlainTextEdit::textChanged, this, &CommunityDiscussionPanel::editorChanged);
    connect(m_postButton, &QPushButton::clicked, this, &CommunityDiscussionPanel::postDraft);
    CommunityMessageStore *store = m_board.get();
    // Both messagesChanged and blockedAuthorsChanged lead to updateMessages, because the visible
    // list depends on both. A change in loading only needs the placeholders.
    connect(store, &CommunityMessageStore::isPostingChanged, this, &CommunityDiscussionPanel::updateComposer);
    connect(store, &CommunityMessageStore::feedbackChanged, this, &CommunityDiscussionPanel::updateFeedback);
    connect(store, &CommunityMessageStore::messagesChanged, this, &CommunityDiscussionPanel::updateMessages);
    connect(store, &CommunityMessageStore::blockedAuthorsChanged, this, &CommunityDiscussionPanel::updateMessages);
    connect(store, &CommunityMessageStore::isLoadingChanged, this, &CommunityDiscussionPanel::updatePlaceholders);

    // Relative times keep themselves current, and expired posts leave.
    m_clock = new QTimer(this);
    // With a 30000 ms interval, a post can stay listed up to about 30 seconds past its expiresAt
    // when nothing else rebuilds the list.
    m_clock->setInterval(30000);
    connect(m_clock, &QTimer::timeout, this, &CommunityDiscussionPanel::clockTick);
    m_clock->start();

    // The store's signals report only later changes, so these calls fill the widgets from its
    // current state; updateMessages also sets the placeholders.
    updateComposer();
    updateFeedback();
    updateMessages();
}

// The composer: the draft's editor in its box, its counter and the post button.
QVBoxLayout *CommunityDiscussionPanel::composer(QWidget *content)
{
    auto *column = new QVBoxLayout;
    column->setSpacing(8);
    // FieldBox paints the rounded field behind the editor, whose own background is made
    // transparent below.
    auto *box = new FieldBox(m_palette.fieldBackground(), m_palette.outline(), content);
    box->setMinimumHeight(72);
    box->setMaximumHeight(108);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The fixed height of 108 is the one that holds, because it sets both the minimum and the
    // maximum.
    box->setFixedHeight(108);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(8, 8, 8, 8);
    m_editor = new QPlainTextEdit(box);
    m_editor->setObjectName(QStringLiteral("draftEditor"));
    // Tab moves on to the post button: a tab typed here would only be a
    // character counted against the limit (a pasted one is kept as text).
    m_editor->setTabChangesFocus(true);
    m_editor->setAccessibleName(QStringLiteral("留言 / Message"));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setFont(Fonts::font(TextStyle::Callout));
    // The viewport and the editor stop filling, the Base colour is transparent, and the style
    // sheet says the same, so the FieldBox fill shows through.
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setAutoFillBackground(false);
    QPalette editorPalette = m_editor->palette();
    editorPalette.setColor(QPalette::Base, Qt::transparent);
    editorPalette.setColor(QPalette::Text, m_palette.primaryText());
    m_editor->setPalette(editorPalette);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    // A zero document margin puts the text directly on the box layout's 8-pixel inset.
    m_editor->document()->setDocumentMargin(0);
    SlimScrollBarStyle::apply(m_editor);
    CommunityWidgets::markFocus(m_editor, m_palette);
    boxLayout->addWidget(m_editor);
    column->addWidget(box);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(0, 0, 0, 0);
    // The counter starts from an empty draft; updateComposer replaces it with the real count.
    m_counter = new CommunityText(CommunityTexts::counterText(QString()), Fonts::font(TextStyle::Caption2),
                                  m_palette.secondaryText(), 1, content);
    m_counter->setObjectName(QStringLiteral("draftCounter"));
    m_counter->setSingleLine(true);
    footer->addWidget(m_counter, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    m_postButton = new QPushButton(content);
    m_postButton->setObjectName(QStringLiteral("postButton"));
    // Only the icon is set here; updateComposer sets the button's text from the posting state.
    m_postButton->setIcon(CommunityWidgets::symbolIcon(QStringLiteral("paperplane.fill"), 11, Qt::white));
    CommunityWidgets::styleProminent(m_postButton, m_palette);
    CommunityWidgets::markFocus(m_postButton, m_palette);
    footer->addWidget(m_postButton, 0, Qt::AlignVCenter);
    column->addLayout(footer);
    return column;
}

CommunityDiscussionPanel::~CommunityDiscussionPanel() = default;

void CommunityDiscussionPanel::setDraft(const QString &text)
{
    // When the text already matches, setPlainText is skipped, and editorChanged is called directly
    // so that m_draft and the composer are still brought up to date.
    if (m_editor->toPlainText() != text)
        m_editor->setPlainText(text);
    else
        editorChanged();
}

void CommunityDiscussionPanel::editorChanged()
{
    // The setPlainText call below emits textChanged again, and this flag stops that nested call
    // from running the clamp a second time.
    if (m_clamping)
        return;
    const QString text = m_editor->toPlainText();
    const QString clamped = CommunityTexts::clampedDraft(text);
    // When clampedDraft changes the text, the editor is rewritten with the clamped version and the
    // cursor is moved to the end rather than left where setPlainText puts it.
    if (clamped != text) {
        m_clamping = true;
        m_editor->setPlainText(clamped);
        m_editor->moveCursor(QTextCursor::End);
        m_clamping = false;
    }
    // m_draft holds the clamped text, so the counter and the posted text match what the editor
    // shows.
    m_draft = clamped;
    updateComposer();
}

void CommunityDiscussionPanel::updateComposer()
{
    m_counter->setText(CommunityTexts::counterText(m_draft));
    // The counter's text also becomes the editor's accessible description, so assistive tools
    // announce the count.
    m_editor->setAccessibleDescription(m_counter->text());
    const bool posting = m_board->isPosting();
    m_postButton->setText(CommunityTexts::postButtonText(posting));
    // postDraft repeats the same isPostEnabled test before it sends anything.
    m_postButton->setEnabled(CommunityTexts::isPostEnabled(m_draft, posting));
}

void CommunityDiscussionPanel::updateFeedback()
{
    const std::optional<QString> &feedback = m_board->feedback();
    m_feedback->setText(feedback.value_or(QString()));
    // Visibility follows whether feedback is present, not whether it is empty, so present but
    // empty feedback still shows the line.
    m_feedback->setVisible(feedback.has_value());
}

void CommunityDiscussionPanel::postDraft()
{
    // Repeating the button's test here means a direct call cannot post while isPostEnabled
    // refuses, for example while another post is still in flight.
    if (!CommunityTexts::isPostEnabled(m_draft, m_board->isPosting()))
        return;
    // The task is not awaited. Its copy of m_board keeps the store alive, and m_draft is passed by
    // value, so later edits do not change the posted text.
    runPost(m_board, m_account, QPointer<CommunityDiscussionPanel>(this), m_draft);
}

QCoro::Task<void> CommunityDiscussionPanel::runPost(std::shared_ptr<CommunityMessageStore> board,
                                                    QPointer<CommunityAccountStore> account,
                                                    QPointer<CommunityDiscussionPanel> panel, QString text)
{
    // The store stays alive through `board` until the task ends.
    const bool accepted = co_await board->post(text);
    // When the service refuses the post, the draft stays in the editor.
    if (!accepted)
        co_return;
    // The panel may be gone by the time the post is answered, so the draft is cleared only if the
    // panel still exists.
    if (panel)
        panel->setDraft(QString());
    // Posting costs points, so an accepted post is followed by a leaderboard refresh; the refresh
    // is skipped if the account store is gone.
    if (account)
        co_await account->refreshLeaderboard();
}

void CommunityDiscussionPanel::sendReport(const CommunityMessage &message, CommunityReportReason reason)
{
    // runReport holds its own copies of the store and the message, so the row that asked for the
    // report may be deleted in the meantime.
    runReport(m_board, message, reason);
}

QCoro::Task<void> CommunityDiscussionPanel::runReport(std::shared_ptr<CommunityMessageStore> board,
                                                      CommunityMessage message, CommunityReportReason reason)
{
    co_await board->report(message, reason);
}

void CommunityDiscussionPanel::blockAuthor(const QString &authorKey)
{
    m_board->blockAuthor(authorKey);
}

// The list follows the visible posts: rows of posts still listed stay as they are.
void CommunityDiscussionPanel::updateMessages()
{
    // visibleMessages filters at the moment it is called, so each call also drops posts that have
    // expired since the last one.
    m_list->setMessages(m_board->visibleMessages());
    updatePlaceholders();
}

// The loading row, the posts or the empty state.
void CommunityDiscussionPanel::updatePlaceholders()
{
    // Emptiness is taken from the list rather than the store, so a room whose posts are all
    // blocked or expired shows the empty state.
    const bool empty = m_list->count() == 0;
    const bool loading = m_board->isLoading();
    // While loading with no rows, the spinner shows; while loading with rows, the rows stay; with
    // no rows and no loading, the empty state shows.
    m_loadingRow->setVisible(loading && empty);
    m_list->setVisible(!empty);
    m_emptyState->setVisible(!loading && empty);
}

// Relative times keep themselves current, and expired posts leave.
void CommunityDiscussionPanel::clockTick()
{
    // The list is rebuilt first, so relative times are then refreshed only on the rows that
    // remain.
    updateMessages();
    m_list->updateRelativeTimes();
}
