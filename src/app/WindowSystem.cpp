/*
 * Answers whether the application runs on Wayland, from Qt's platform name or a test override kept
 * in a function-local static. It also lends an activation token to Qt through XDG_ACTIVATION_TOKEN
 * for the lifetime of an ActivationTokenScope, and puts back the variable's earlier value, or its
 * absence, when the scope is destroyed.
 */
#include "app/WindowSystem.h"

#include <QGuiApplication>

namespace {

QString &platformNameOverride()
{
    static QString name;
    return name;
}

const char activationTokenVariable[] = "XDG_ACTIVATION_TOKEN";

} // namespace

namespace WindowSystem {

bool isWaylandPlatform(const QString &platformName)
{
    // A case-insensitive prefix match: "wayland-egl" and "Wayland" count, "xcb" does not.
    return platformName.startsWith(QLatin1String("wayland"), Qt::CaseInsensitive);
}

QString platformName()
{
    if (!platformNameOverride().isEmpty())
        return platformNameOverride();
    return QGuiApplication::platformName();
}

void setPlatformNameOverride(const QString &name)
{
    platformNameOverride() = name;
}

bool isWayland()
{
    return isWaylandPlatform(platformName());
}

ActivationTokenScope::ActivationTokenScope(const QString &token)
{
    if (token.isEmpty() || !isWayland())
        return;
    m_active = true;
    // Whether it was set and its value are both kept, so the destructor can tell an empty old
    // value from no variable at all.
    m_hadPrevious = qEnvironmentVariableIsSet(activationTokenVariable);
    if (m_hadPrevious)
        m_previous = qgetenv(activationTokenVariable);
    qputenv(activationTokenVariable, token.toUtf8());
}

ActivationTokenScope::~ActivationTokenScope()
{
    if (!m_active)
        return;
    // Qt's plugin removes the variable once it used it; one it did not use is
    // not left behind either.
    if (m_hadPrevious)
        qputenv(activationTokenVariable, m_previous);
    else
        qunsetenv(activationTokenVariable);
}

} // namespace WindowSystem
