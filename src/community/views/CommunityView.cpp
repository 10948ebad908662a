/*
 * Builds and drives the community page: a header card with a refresh button, an account panel, a
 * leaderboard panel and the discussion panel. The account panel shows one of three states:
 * restoring, signed in or signed out. The page keeps no account data of its own. It redraws from
 * the shared account store on that store's signals, and from the room store's loading signal.
 * Editor state (nickname, leaderboard switch, saving flag) lives in the view, and store values
 * overwrite it only when the account identity changes or an appear task finishes. Network work
 * runs in coroutines that hold guarded pointers, so the page may be destroyed mid-await, and a
 * generation counter makes stale appear tasks stop.
 */
#include "community/views/CommunityView.h"

#include "community/client/CommunityAccountStore.h"
#include "community/client/CommunityMessageStore.h"
#include "community/views/CommunityDiscussionPanel.h"
#include "community/views/CommunityWidgets.h"
#include "ui/Fonts.h"
#include "ui/Symbols.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// The header card's background: a rounded rectangle in the header colours.
class HeaderCard : public QWidget
{
public:
    // Copies the palette, so the card keeps the colours it was built with even if the palette
    // source changes later.
    HeaderCard(const CommunityPalette &palette, QWidget *parent) : QWidget(parent), m_palette(palette) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset keeps the one-pixel outline stroked on this path fully inside the
        // widget, instead of half of it being clipped at the edges.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(path, m_palette.headerBackground());
        painter.setPen(QPen(m_palette.outline(), 1));
        painter.drawPath(path);
    }

private:
    CommunityPalette m_palette;
};

// The 40 × 40 badge of the header.
class HeaderBadge : public QWidget
{
public:
    HeaderBadge(const QColor &accent, QWidget *parent) : QWidget(parent), m_accent(accent) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The circle is the accent at 16% opacity, and the symbol on it is drawn in the full
        // accent.
        painter.setBrush(CommunityPalette::withOpacity(m_accent, 0.16));
        painter.drawEllipse(QRectF(0, 0, 40, 40));
        Symbols::draw(painter, QRectF(0, 0, 40, 40), QStringLiteral("person.2.fill"),
                      Fonts::pixelSize(TextStyle::Title3), m_accent);
    }

private:
    QColor m_accent;
};

// Makes a label with no line limit, or, when singleLine is set, a one-line limit plus single-line
// mode, which elides the text instead of wrapping it.
CommunityText *text(const QString &value, const QFont &font, const QColor &color, QWidget *parent,
                    bool singleLine = false)
{
    auto *label = new CommunityText(value, font, color, singleLine ? 1 : 0, parent);
    label->setSingleLine(singleLine);
    return label;
}

} // namespace

// MARK: pure parts

QString CommunityView::activityText(qint64 activeSeconds)
{
    // Negative input is clamped to zero, and integer division floors to whole minutes: 119 seconds
    // gives 1, -5 gives 0. Both language halves use the same number.
    const QString minutes = QString::number(std::max<qint64>(0, activeSeconds) / 60);
    return QStringLiteral("在线 ") + minutes + QStringLiteral(" 分钟 / Active ") + minutes + QStringLiteral("m");
}

QString CommunityView::earningText(bool isAccruing)
{
    return isAccruing ? QStringLiteral("在线积分累计中 / Earning while active")
                      : QStringLiteral("积分暂停 / Points paused");
}

bool CommunityView::isSaveEnabled(const QString &nickname, bool isSavingProfile)
{
    // A whitespace-only nickname counts as empty, so "   " keeps the button disabled; a save in
    // progress always disables it.
    return !isSavingProfile && !nickname.trimmed().isEmpty();
}

// Yields the trimmed nickname and the switch state only when no save is running, the trimmed
// nickname is not empty, and something differs from the stored account. With no account, any
// non-empty nickname yields a change.
std::optional<CommunityView::ProfileChange> CommunityView::profileChange(const QString &nickname,
                                                                         bool leaderboardVisible, bool isSavingProfile,
                                                                         const std::optional<CommunityAccount> &account)
{
    if (isSavingProfile)
        return std::nullopt;
    const QString trimmed = nickname.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // The comparison uses the trimmed text, so " Ann " against a stored "Ann" with the same
    // visibility is no change.
    if (account && trimmed == account->nickname && leaderboardVisible == account->leaderboardVisible)
        return std::nullopt;
    return ProfileChange{trimmed, leaderboardVisible};
}

// MARK: the page

CommunityView::CommunityView(QWidget *parent) : CommunityView(CommunityAccountStore::shared(), parent)
{}

CommunityView::CommunityView(CommunityAccountStore &account, QWidget *parent)
    : QWidget(parent), m_account(&account)
      // Button tasks keep the room store alive past the page; deleteLater lets a
      // store whose own signal released it finish that emission.
      ,
      m_board(new CommunityMessageStore(account), [](CommunityMessageStore *store) { store->deleteLater(); }),
      m_palette(CommunityPalette::fromSettings())
{
    // Controls and texts without a colour of their own follow the theme's text colours.
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, m_palette.primaryText());
    colours.setColor(QPalette::Text, m_palette.primaryText());
    colours.setColor(QPalette::PlaceholderText, m_palette.secondaryText());
    setPalette(colours);
    // build must come before the update calls and connections below, because every update method
    // dereferences widgets that build creates.
    build();
    // Records the account shown now, so a later accountChanged for the same id leaves the editors
    // alone.
    if (account.account())
        m_shownAccountId = account.account()->id;
    connect(&account, &CommunityAccountStore::changed, this, &CommunityView::updateAccount);
    // accountChanged goes through an identity check rather than straight to syncProfileFields, so
    // changes to the same account do not reset a nickname the user is typing.
    connect(&account, &CommunityAccountStore::accountChanged, this, &CommunityView::accountMaybeChangedIdentity);
    connect(&account, &CommunityAccountStore::leaderboardChanged, this, &CommunityView::updateLeaderboard);
    // The restore state also chooses between the leaderboard's spinner and its empty text, so it
    // redraws the board too.
    connect(&account, &CommunityAccountStore::isRestoringChanged, this, &CommunityView::updateLeaderboard);
    connect(m_board.get(), &CommunityMessageStore::isLoadingChanged, this, &CommunityView::updateRefreshButton);
    // First render from whatever state the stores hold now.
    updateAccount();
    updateLeaderboard();
    updateRefreshButton();
}

CommunityView::~CommunityView()
{
    // A running appear task ends at its next step.
    ++m_appearGeneration;
}

QString CommunityView::draft() const
{
    // Forwards to the discussion panel, which exists only after build has run.
    return m_discussion->draft();
}

void CommunityView::build()
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(14);
    page->addWidget(headerCard());

    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(14);
    QWidget *account = accountSection();
    QWidget *board = leaderboardSection();
    // Both columns have a 280-pixel floor and equal stretch, so the panels share the width evenly;
    // the grid cannot shrink below 574 pixels (280 + 14 + 280).
    account->setMinimumWidth(280);
    board->setMinimumWidth(280);
    grid->addWidget(account, 0, 0, Qt::AlignTop);
    grid->addWidget(board, 0, 1, Qt::AlignTop);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    page->addLayout(grid);

    // The panel receives the same room store the view holds, plus the account store and palette.
    m_discussion = new CommunityDiscussionPanel(m_board, *m_account, m_palette, this);
    m_discussion->setObjectName(QStringLiteral("discussionPanel"));
    page->addWidget(m_discussion);
    // The trailing stretch keeps the sections at the top when the page is taller than its content.
    page->addStretch(1);
}

QWidget *CommunityView::headerCard()
{
    auto *card = new HeaderCard(m_palette, this);
    card->setObjectName(QStringLiteral("headerCard"));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->addWidget(new HeaderBadge(m_palette.accent(), card), 0, Qt::AlignVCenter);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(text(QStringLiteral("用户交流 / Community"), Fonts::font(TextStyle::Title2, QFont::DemiBold),
                           m_palette.primaryText(), card, true));
    titles->addWidget(text(QStringLiteral("岚舟用户社区，交流本机监控与开发体验 / A shared room for Tambrel users"),
                           Fonts::font(TextStyle::Caption), m_palette.secondaryText(), card, true));
    row->addLayout(titles, 1);
    row->addSpacing(10);
    m_refreshButton = new QPushButton(QStringLiteral("刷新 / Refresh"), card);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    m_refreshButton->setIcon(
        CommunityWidgets::symbolIcon(QStringLiteral("arrow.clockwise"), 12, m_palette.primaryText()));
    CommunityWidgets::styleBordered(m_refreshButton, m_palette);
    CommunityWidgets::markFocus(m_refreshButton, m_palette);
    // Clicks start refreshAll; updateRefreshButton keeps the button disabled while the room is
    // loading, which stops overlapping refreshes from here.
    connect(m_refreshButton, &QPushButton::clicked, this, &CommunityView::refreshAll);
    row->addWidget(m_refreshButton, 0, Qt::AlignVCenter);
    return card;
}

QWidget *CommunityView::accountSection()
{
    // Created without a parent: CommunityPanel reparents the content into itself.
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    // Restoring.
    m_restoringRow = new QWidget(content);
    m_restoringRow->setObjectName(QStringLiteral("restoringRow"));
    auto *restoring = new QHBoxLayout(m_restoringRow);
    restoring->setContentsMargins(0, 0, 0, 0);
    restoring->setSpacing(8);
    restoring->addWidget(CommunityWidgets::smallSpinner(m_restoringRow), 0, Qt::AlignVCenter);
    restoring->addWidget(text(QStringLiteral("正在恢复账户 / Restoring account"), Fonts::font(TextStyle::Caption),
                              m_palette.secondaryText(), m_restoringRow, true),
                         1, Qt::AlignVCenter);
    // The restoring row, the signed-in block and the signed-out prompt share this stack;
    // updateAccount makes exactly one of them visible.
    stack->addWidget(m_restoringRow);

    stack->addWidget(signedInAccount(content));

    stack->addWidget(signedOutPrompt(content));

    // Starts empty; updateAccount shows it only while the store holds error text.
    m_errorLine = new CommunityFeedback(QString(), CommunityPalette::errorTint(), m_palette, content);
    m_errorLine->setObjectName(QStringLiteral("accountError"));
    stack->addWidget(m_errorLine);

    auto *panel = new CommunityPanel(QStringLiteral("岚舟账户 / Account"),
                                     QStringLiteral("登录、在线积分与公开资料 / Sign in, points & profile"), m_palette,
                                     content, this);
    panel->setObjectName(QStringLiteral("accountPanel"));
    return panel;
}

// The account while signed in: avatar, nickname, earning state and points, the
// nickname's editor, the leaderboard switch, the last activity and signing out.
QWidget *CommunityView::signedInAccount(QWidget *parent)
{
    m_signedIn = new QWidget(parent);
    m_signedIn->setObjectName(QStringLiteral("signedInAccount"));
    auto *signedIn = new QVBoxLayout(m_signedIn);
    signedIn->setContentsMargins(0, 0, 0, 0);
    signedIn->setSpacing(12);

    auto *summary = new QHBoxLayout;
    summary->setSpacing(10);
    m_avatarSlot = new QWidget(m_signedIn);
    // The slot is fixed to the 34-pixel avatar size, so replacing the avatar inside it never
    // shifts the row.
    m_avatarSlot->setFixedSize(34, 34);
    auto *avatarLayout = new QHBoxLayout(m_avatarSlot);
    avatarLayout->setContentsMargins(0, 0, 0, 0);
    summary->addWidget(m_avatarSlot, 0, Qt::AlignVCenter);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    m_accountName = text(QString(), Fonts::font(TextStyle::Headline), m_palette.primaryText(), m_signedIn, true);
    m_accountName->setObjectName(QStringLiteral("accountNickname"));
    m_earning = text(QString(), Fonts::font(TextStyle::Caption2), m_palette.secondaryText(), m_signedIn, true);
    m_earning->setObjectName(QStringLiteral("accountEarningState"));
    names->addWidget(m_accountName);
    names->addWidget(m_earning);
    summary->addLayout(names, 1);
    auto *points = new QVBoxLayout;
    points->setSpacing(1);
    // Monospaced digits keep every digit the same width, so the points column does not shift as
    // the balance changes.
    m_points = text(QString(), Fonts::monospacedDigits(Fonts::pixelSize(TextStyle::Title2), QFont::Bold),
                    CommunityPalette::points(), m_signedIn, true);
    m_points->setObjectName(QStringLiteral("accountPoints"));
    points->addWidget(m_points, 0, Qt::AlignRight);
    points->addWidget(text(QStringLiteral("积分 / Points"), Fonts::font(TextStyle::Caption2), m_palette.secondaryText(),
                           m_signedIn, true),
                      0, Qt::AlignRight);
    summary->addLayout(points);
    signedIn->addLayout(summary);

    auto *divider = new QFrame(m_signedIn);
    divider->setFixedHeight(1);
    // The divider gets the outline colour through a style sheet; alphaF gives the 0 to 1 alpha
    // that CSS rgba expects.
    divider->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,%4);")
                               .arg(m_palette.outline().red())
                               .arg(m_palette.outline().green())
                               .arg(m_palette.outline().blue())
                               .arg(m_palette.outline().alphaF()));
    signedIn->addWidget(divider);

    auto *editor = new QHBoxLayout;
    editor->setSpacing(8);
    m_nicknameField = new QLineEdit(m_signedIn);
    m_nicknameField->setObjectName(QStringLiteral("nicknameField"));
    m_nicknameField->setPlaceholderText(QStringLiteral("昵称 / Nickname"));
    m_nicknameField->setAccessibleName(QStringLiteral("昵称 / Nickname"));
    m_nicknameField->setFont(Fonts::font(TextStyle::Body));
    QPalette fieldColours = m_nicknameField->palette();
    fieldColours.setColor(QPalette::Base, m_palette.fieldBackground());
    m_nicknameField->setPalette(fieldColours);
    CommunityWidgets::markFocus(m_nicknameField, m_palette);
    editor->addWidget(m_nicknameField, 1);
    m_saveButton = new QPushButton(m_signedIn);
    m_saveButton->setObjectName(QStringLiteral("saveProfileButton"));
    m_saveButton->setIcon(CommunityWidgets::symbolIcon(QStringLiteral("checkmark"), 13, Qt::white));
    m_saveButton->setToolTip(QStringLiteral("保存资料 / Save profile"));
    m_saveButton->setAccessibleName(QStringLiteral("保存资料 / Save profile"));
    CommunityWidgets::styleProminent(m_saveButton, m_palette);
    CommunityWidgets::markFocus(m_saveButton, m_palette, m_palette.accent()); // filled with the accent
    editor->addWidget(m_saveButton);
    signedIn->addLayout(editor);
    // Each keystroke updates m_nickname, which saveProfile and isSaveEnabled read; the field's
    // text is never read back.
    connect(m_nicknameField, &QLineEdit::textChanged, this, [this](const QString &value) {
        m_nickname = value;
        m_saveButton->setEnabled(isSaveEnabled(m_nickname, m_isSavingProfile));
    });
    // Enter and the button both call saveProfile, whose checks refuse a second save while one is
    // running.
    connect(m_nicknameField, &QLineEdit::returnPressed, this, &CommunityView::saveProfile);
    connect(m_saveButton, &QPushButton::clicked, this, &CommunityView::saveProfile);

    m_visibleSwitch = new QCheckBox(QStringLiteral("在排行榜公开昵称和积分 / Show profile on leaderboard"), m_signedIn);
    m_visibleSwitch->setObjectName(QStringLiteral("leaderboardVisibleSwitch"));
    m_visibleSwitch->setFont(Fonts::font(TextStyle::Caption));
    QPalette switchPalette = m_visibleSwitch->palette();
    switchPalette.setColor(QPalette::WindowText, m_palette.secondaryText());
    m_visibleSwitch->setPalette(switchPalette);
    // Set before the toggled connection below, so this initial state triggers no save; it matches
    // the default of m_leaderboardVisible.
    m_visibleSwitch->setChecked(true);
    CommunityWidgets::markFocus(m_visibleSwitch, m_palette);
    // A toggle stores the value first, because leaderboardVisibilityChanged and saveProfile read
    // m_leaderboardVisible rather than the switch.
    connect(m_visibleSwitch, &QCheckBox::toggled, this, [this](bool value) {
        m_leaderboardVisible = value;
        leaderboardVisibilityChanged();
    });
    signedIn->addWidget(m_visibleSwitch);

    auto *activity = new QHBoxLayout;
    activity->setSpacing(4);
    activity->addWidget(new CommunitySymbol(QStringLiteral("clock"), Fonts::pixelSize(TextStyle::Caption2),
                                            m_palette.secondaryText(), m_signedIn),
                        0, Qt::AlignVCenter);
    // Shows zero minutes until updateAccount supplies the store's active seconds.
    m_activity = text(activityText(0), Fonts::font(TextStyle::Caption2), m_palette.secondaryText(), m_signedIn, true);
    m_activity->setObjectName(QStringLiteral("activityText"));
    activity->addWidget(m_activity, 0, Qt::AlignVCenter);
    activity->addStretch(1);
    m_signOutButton = new QPushButton(QStringLiteral("退出 / Sign out"), m_signedIn);
    m_signOutButton->setObjectName(QStringLiteral("signOutButton"));
    m_signOutButton->setIcon(CommunityWidgets::symbolIcon(QStringLiteral("rectangle.portrait.and.arrow.right"), 12,
                                                          CommunityPalette::errorTint()));
    CommunityWidgets::styleBorderless(m_signOutButton, CommunityPalette::errorTint());
    CommunityWidgets::markFocus(m_signOutButton, m_palette);
    // m_account is a guarded pointer, so a click after the store is gone does nothing.
    connect(m_signOutButton, &QPushButton::clicked, this, [this] {
        if (m_account)
            m_account->signOut();
    });
    activity->addWidget(m_signOutButton, 0, Qt::AlignVCenter);
    signedIn->addLayout(activity);
    return m_signedIn;
}

// What the account shows while signed out: what signing in gives, and the way to it.
QWidget *CommunityView::signedOutPrompt(QWidget *parent)
{
    m_signedOut = new QWidget(parent);
    m_signedOut->setObjectName(QStringLiteral("signedOutPrompt"));
    auto *signedOut = new QVBoxLayout(m_signedOut);
    signedOut->setContentsMargins(0, 0, 0, 0);
    signedOut->setSpacing(12);
    signedOut->addWidget(text(QStringLiteral("登录后，应用保持运行时可累计积分；每次发言消耗 3 积分。"),
                              Fonts::font(TextStyle::Callout), m_palette.primaryText(), m_signedOut));
    signedOut->addWidget(text(QStringLiteral("Sign in to earn points while Tambrel is active and join the discussion."),
                              Fonts::font(TextStyle::Caption), m_palette.secondaryText(), m_signedOut));
    // The notice takes the store only to repaint when the store changes.
    auto *notice = new CommunitySignInButton(m_account, m_palette.accent(), m_signedOut);
    notice->setObjectName(QStringLiteral("signInNotice"));
    signedOut->addWidget(notice);
    return m_signedOut;
}

QWidget *CommunityView::leaderboardSection()
{
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    m_boardEmpty = new QWidget(content);
    m_boardEmpty->setObjectName(QStringLiteral("leaderboardEmpty"));
    // The 130-pixel floor keeps the leaderboard panel from collapsing while there are no rows.
    m_boardEmpty->setMinimumHeight(130);
    auto *empty = new QVBoxLayout(m_boardEmpty);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->setSpacing(10);
    // The spinner and the empty text share this area; updateLeaderboard shows the spinner only
    // while the account is restoring.
    m_boardProgress = CommunityWidgets::smallSpinner(m_boardEmpty);
    m_boardProgress->setObjectName(QStringLiteral("leaderboardProgress"));
    empty->addWidget(m_boardProgress, 0, Qt::AlignLeft | Qt::AlignTop);
    m_boardEmptyText = text(QStringLiteral("暂时没有公开排名 / No public rankings yet"),
                            Fonts::font(TextStyle::Callout), m_palette.secondaryText(), m_boardEmpty);
    m_boardEmptyText->setObjectName(QStringLiteral("leaderboardEmptyText"));
    empty->addWidget(m_boardEmptyText, 0, Qt::AlignTop);
    empty->addStretch(1);
    stack->addWidget(m_boardEmpty);

    m_boardRows = new QWidget(content);
    m_boardRows->setObjectName(QStringLiteral("leaderboardRows"));
    m_boardRowsLayout = new QVBoxLayout(m_boardRows);
    m_boardRowsLayout->setContentsMargins(0, 0, 0, 0);
    m_boardRowsLayout->setSpacing(7);
    stack->addWidget(m_boardRows);

    auto *panel =
        new CommunityPanel(QStringLiteral("积分排名 / Points Leaderboard"),
                           QStringLiteral("公开资料才会显示 / Public profiles only"), m_palette, content, this);
    panel->setObjectName(QStringLiteral("leaderboardPanel"));
    return panel;
}

void CommunityView::updateAccount()
{
    // Each update method returns early once the guarded store is gone, leaving the last rendered
    // state on screen.
    if (!m_account)
        return;
    const CommunityAccountStore &store = *m_account;
    const bool restoring = store.isRestoring();
    // An account object alone is not enough: signed in also needs isSignedIn and no restore in
    // progress.
    const bool signedIn = !restoring && store.account() && store.isSignedIn();
    m_restoringRow->setVisible(restoring);
    m_signedIn->setVisible(signedIn);
    m_signedOut->setVisible(!restoring && !signedIn);
    // Name and points are written whenever an account object exists, even while that block is
    // hidden, so the signed-in view is current when it appears.
    if (store.account()) {
        const CommunityAccount &account = *store.account();
        // The avatar is rebuilt only when the nickname differs from the shown name or no avatar
        // exists yet. This check must run before setText below, which would otherwise make the
        // names equal.
        if (m_accountName->text() != account.nickname || m_avatarSlot->findChildren<CommunityAvatar *>().isEmpty()) {
            for (auto *old : m_avatarSlot->findChildren<CommunityAvatar *>())
                old->deleteLater();
            auto *avatar = new CommunityAvatar(account.nickname, m_palette.accent(), 34, m_avatarSlot);
            avatar->setObjectName(QStringLiteral("accountAvatar"));
            m_avatarSlot->layout()->addWidget(avatar);
            // A widget added to a parent that is already visible needs an explicit show to appear.
            avatar->show();
        }
        m_accountName->setText(account.nickname);
        m_points->setText(QString::number(account.pointsBalance));
    }
    m_earning->setText(earningText(store.isAccruing()));
    // Accruing uses the online colour; paused uses the secondary text colour.
    m_earning->setColor(store.isAccruing() ? CommunityPalette::online() : m_palette.secondaryText());
    m_activity->setText(activityText(store.activeSeconds()));
    // Re-evaluated here because the store may change while a save is running.
    m_saveButton->setEnabled(isSaveEnabled(m_nickname, m_isSavingProfile));
    const std::optional<QString> &error = store.errorText();
    m_errorLine->setText(error.value_or(QString()));
    // The line is visible exactly when the store reports an error.
    m_errorLine->setVisible(error.has_value());
}

// The id is compared as an optional, so signing in, signing out and switching accounts all count
// as changes. Only then are the editors reset, to the new account's values or to an empty nickname
// with the switch on; the same id returns at once.
void CommunityView::accountMaybeChangedIdentity()
{
    if (!m_account)
        return;
    std::optional<QString> id;
    if (m_account->account())
        id = m_account->account()->id;
    if (id == m_shownAccountId)
        return;
    m_shownAccountId = id;
    syncProfileFields();
}

void CommunityView::updateLeaderboard()
{
    if (!m_account)
        return;
    const QList<CommunityLeaderboardEntry> &entries = m_account->leaderboard();
    m_boardEmpty->setVisible(entries.isEmpty());
    m_boardRows->setVisible(!entries.isEmpty());
    // While restoring, the empty area shows the spinner instead of the "no rankings" text.
    m_boardProgress->setVisible(m_account->isRestoring());
    m_boardEmptyText->setVisible(!m_account->isRestoring());

    // Clears all old rows before rebuilding. Each widget is hidden at once so it does not paint
    // until deleteLater frees it, and the layout item itself is deleted directly.
    while (QLayoutItem *item = m_boardRowsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Shows at most leaderboardLength (5) entries in store order: with 8 entries only the first
    // five become rows, and with 3 entries there are three rows.
    for (qsizetype i = 0; i < std::min<qsizetype>(entries.size(), leaderboardLength); ++i) {
        const CommunityLeaderboardEntry &entry = entries.at(i);
        auto *row = new QWidget(m_boardRows);
        row->setObjectName(QStringLiteral("leaderboardRow"));
        row->setProperty("publicId", entry.publicId);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 3, 0, 3);
        layout->setSpacing(10);
        auto *rank = text(QString::number(entry.rank),
                          Fonts::monospacedDigits(Fonts::pixelSize(TextStyle::Caption), QFont::Bold),
                          entry.rank <= 3 ? CommunityPalette::points() : m_palette.secondaryText(), row, true);
        rank->setObjectName(QStringLiteral("rankText"));
        rank->setFixedWidth(20);
        layout->addWidget(rank, 0, Qt::AlignVCenter);
        auto *avatar = new CommunityAvatar(
            entry.nickname, entry.isCurrentUser ? m_palette.accent() : CommunityPalette::online(), 25, row);
        avatar->setObjectName(QStringLiteral("rankAvatar"));
        layout->addWidget(avatar, 0, Qt::AlignVCenter);
        auto *name =
            text(entry.nickname, Fonts::font(TextStyle::Callout, entry.isCurrentUser ? QFont::DemiBold : QFont::Normal),
                 m_palette.primaryText(), row, true);
        name->setObjectName(QStringLiteral("nicknameText"));
        layout->addWidget(name, 1, Qt::AlignVCenter);
        auto *points = text(QString::number(entry.pointsBalance),
                            Fonts::monospacedDigits(Fonts::pixelSize(TextStyle::Callout), QFont::DemiBold),
                            CommunityPalette::points(), row, true);
        points->setObjectName(QStringLiteral("pointsText"));
        layout->addWidget(points, 0, Qt::AlignVCenter);
        m_boardRowsLayout->addWidget(row);
        // Rows are added to a parent that may already be visible, so each one is shown explicitly.
        row->show();
    }
}

void CommunityView::updateRefreshButton()
{
    // Disabled while the room store loads; isLoadingChanged re-runs this.
    m_refreshButton->setEnabled(!m_board->isLoading());
}

// Stores the value first, then writes the field only when it differs, which avoids a redundant
// setText. If textChanged fires, it writes the same value to m_nickname again.
void CommunityView::setNicknameField(const QString &value)
{
    m_nickname = value;
    if (m_nicknameField->text() != value)
        m_nicknameField->setText(value);
    m_saveButton->setEnabled(isSaveEnabled(m_nickname, m_isSavingProfile));
}

void CommunityView::setVisibleSwitch(bool value)
{
    if (m_visibleSwitch->isChecked() != value)
        m_visibleSwitch->setChecked(value); // runs leaderboardVisibilityChanged
    // Assigned again because no toggle runs when the switch already had this value.
    m_leaderboardVisible = value;
}

void CommunityView::syncProfileFields()
{
    // The nickname is set before the switch. Without an account, the nickname is already empty
    // when a toggle reaches saveProfile, so nothing is sent. With an account, the switch takes the
    // stored value, which matches the account, so no save starts.
    if (m_account && m_account->account()) {
        setNicknameField(m_account->account()->nickname);
        setVisibleSwitch(m_account->account()->leaderboardVisible);
    } else {
        setNicknameField(QString());
        setVisibleSwitch(true);
    }
}

void CommunityView::refreshAll()
{
    // Starts the coroutine without awaiting it; the task holds its own reference to the room
    // store, so the room lives until the refresh ends even if the page is destroyed.
    runRefresh(m_account, m_board);
}

// Refreshes the leaderboard first, then the room, one after the other. If the account store is
// gone, the room is still refreshed.
QCoro::Task<void> CommunityView::runRefresh(QPointer<CommunityAccountStore> account,
                                            std::shared_ptr<CommunityMessageStore> board)
{
    if (account)
        co_await account->refreshLeaderboard();
    co_await board->refresh();
}

void CommunityView::saveProfile()
{
    if (!m_account)
        return;
    const std::optional<ProfileChange> change =
        profileChange(m_nickname, m_leaderboardVisible, m_isSavingProfile, m_account->account());
    if (!change)
        return;
    // The flag is set and the button disabled before the task starts, so a click or toggle during
    // the await is refused by profileChange.
    m_isSavingProfile = true;
    m_saveButton->setEnabled(false);
    runSave(m_account, QPointer<CommunityView>(this), change->nickname, change->leaderboardVisible);
}

// Arguments are taken by value because the coroutine outlives the call. If the account store is
// gone, nothing is sent but the saving flag still clears. After the await the view may be gone,
// which the guarded pointer catches. The button's state is then based on the nickname currently
// typed, not the one that was saved.
QCoro::Task<void> CommunityView::runSave(QPointer<CommunityAccountStore> account, QPointer<CommunityView> view,
                                         QString nickname, bool leaderboardVisible)
{
    if (account)
        co_await account->updateProfile(nickname, leaderboardVisible);
    if (!view)
        co_return;
    view->m_isSavingProfile = false;
    view->m_saveButton->setEnabled(isSaveEnabled(view->m_nickname, false));
}

void CommunityView::leaderboardVisibilityChanged()
{
    if (!m_account)
        return;
    const std::optional<CommunityAccount> &account = m_account->account();
    // Saves when there is no account or when the switch differs from the stored account; without
    // an account, saveProfile still needs a non-empty nickname to send anything.
    if (!account || m_leaderboardVisible != account->leaderboardVisible)
        saveProfile();
}

void CommunityView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Window-system shows, such as un-minimising, do not restart the work. Only a show from the
    // application starts a new appear task, and the incremented generation makes any earlier task
    // stale.
    if (event->spontaneous())
        return;
    runAppear(QPointer<CommunityView>(this), ++m_appearGeneration);
}

void CommunityView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        ++m_appearGeneration; // the page went away: its appear task stops
}

// A task counts as current while the page exists and no later show, non-spontaneous hide or
// destruction has changed the generation. It refreshes the leaderboard, then the room, and only
// then copies the store's profile into the editors. Edits are overwritten only if the page stayed
// shown throughout.
QCoro::Task<void> CommunityView::runAppear(QPointer<CommunityView> view, qint64 generation)
{
    const auto current = [&] { return view && view->m_appearGeneration == generation; };
    // Read before the first await, while the page that started this task from showEvent still
    // exists.
    QPointer<CommunityAccountStore> account = view->m_account;
    if (account)
        co_await account->refreshLeaderboard();
    if (!current())
        co_return;
    // Not kept alive by this task: a page that goes away takes its room with it.
    QPointer<CommunityMessageStore> board = view->m_board.get();
    co_await board->refresh();
    if (!current())
        co_return;
    // Runs last so the editors reflect the account as it stands after both refreshes.
    view->syncProfileFields();
}
