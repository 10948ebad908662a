/*
 * Shows one cache folder and its size on a half-opaque rounded tile. The path label elides in the
 * middle and gives up width first, so the size stays whole. Paths pass through abbreviatedPath
 * both at construction and in setPath, so the shown path always has the home folder as "~".
 */
#include "dashboard/widgets/CacheDirectoryRow.h"

#include "dashboard/widgets/WidgetHelpers.h"
#include "ui/ShrinkingLabel.h"

#include <QBoxLayout>
#include <QDir>
#include <QPainter>

using namespace WidgetHelpers;

CacheDirectoryRow::CacheDirectoryRow(const CockpitTheme &theme, const QString &path, const QString &bytes,
                                     QWidget *parent)
    : ThemedWidget(theme, parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(8);
    // Middle elision keeps both the path's start and its last folder visible.
    m_path = makeLabel(this, styleFont(TextStyle::Caption), theme.primaryText(), 1.0, 1, Qt::ElideMiddle);
    m_path->setText(abbreviatedPath(path));
    yieldsWidth(m_path);
    m_bytes = makeLabel(this, styleFont(TextStyle::Caption, QFont::Medium), theme.secondaryText());
    m_bytes->setText(bytes);
    row->addWidget(m_path, 1);
    row->addWidget(m_bytes);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString CacheDirectoryRow::shownPath() const
{
    return m_path->text();
}

QString CacheDirectoryRow::shownBytes() const
{
    return m_bytes->text();
}

void CacheDirectoryRow::setPath(const QString &path)
{
    m_path->setText(abbreviatedPath(path));
}

void CacheDirectoryRow::setBytes(const QString &bytes)
{
    m_bytes->setText(bytes);
}

QString CacheDirectoryRow::abbreviatedPath(const QString &path, const QString &home)
{
    const QString h = QDir::cleanPath(home);
    // An empty or root home is left alone: "/" would prefix every absolute path. cleanPath drops a
    // trailing slash, so "/home/user/" compares as "/home/user".
    if (h.isEmpty() || h == QLatin1String("/") || !path.startsWith(h))
        return path;
    // The home folder itself becomes just "~".
    if (path.size() == h.size())
        return QStringLiteral("~");
    if (path.at(h.size()) != QLatin1Char('/'))
        return path; // "/home/user2" is not inside "/home/user"
    // Home "/home/user" and path "/home/user/.cache" give "~/.cache".
    return QLatin1Char('~') + path.mid(h.size());
}

QString CacheDirectoryRow::abbreviatedPath(const QString &path)
{
    return abbreviatedPath(path, QDir::homePath());
}

void CacheDirectoryRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Only the tile is drawn here; the two labels paint themselves over it as child widgets.
    fillRounded(p, rect(), 6, withOpacity(m_theme.tileColor(), 0.5));
}
