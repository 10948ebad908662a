/*
 * Installs, once per process, a Qt accessibility factory that presents TouchBarMetricSegmentView
 * widgets to screen readers as static text.
 */
#include "app/AccessibleText.h"

#include <QAccessibleWidget>
#include <QWidget>

#include <mutex>

namespace {

QAccessibleInterface *paintedTextFactory(const QString &className, QObject *object)
{
    // Null for any other class lets Qt try its other factories.
    if (className != QLatin1String("TouchBarMetricSegmentView"))
        return nullptr;
    auto *widget = qobject_cast<QWidget *>(object);
    // A non-widget object of that class gets no interface.
    return widget ? new QAccessibleWidget(widget, QAccessible::StaticText) : nullptr;
}

} // namespace

namespace AccessibleText {

void install()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(paintedTextFactory); });
}

} // namespace AccessibleText
