/*
 * Keeps a bar's items keyed by identifier: the first request for an identifier asks the delegate
 * to build the item and caches it, later requests reuse it, and releasing drops it.
 */
#include "app/TouchBar.h"

TouchBarItem *TouchBar::itemForIdentifier(const QString &identifier)
{
    if (const auto it = m_items.constFind(identifier); it != m_items.constEnd())
        return it->get();
    if (!delegate || identifier == flexibleSpaceIdentifier)
        return nullptr;
    std::unique_ptr<TouchBarItem> item = delegate->makeItem(*this, identifier);
    if (!item)
        return nullptr;
    TouchBarItem *raw = item.get();
    m_items.insert(identifier, std::shared_ptr<TouchBarItem>(std::move(item)));
    return raw;
}

void TouchBar::releaseItem(const QString &identifier)
{
    m_items.remove(identifier);
}
