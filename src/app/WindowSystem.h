#pragma once

#include <QByteArray>
#include <QString>

// What the windowing system lets the application do with its own windows.
// On Wayland a client places none of its windows, knows the pointer only while
// it is over one of them, and may bring a window forward only with an
// activation token (xdg-activation); on X11 it may do all three itself.
namespace WindowSystem {

// True for Qt's Wayland platform plugins ("wayland", "wayland-egl", ...).
bool isWaylandPlatform(const QString &platformName);

// The platform the application runs on: QGuiApplication::platformName(), or
// the name a test set in its place.
QString platformName();
// Tests run offscreen and pretend to be on another platform; an empty name
// gives the real one back.
void setPlatformNameOverride(const QString &name);

bool isWayland();

// Hands an activation token that another process received (a second start,
// say) to Qt's Wayland plugin for the window activations made while the scope
// lives: the plugin reads XDG_ACTIVATION_TOKEN when a window asks to be
// activated, and removes it once used. The variable is put back as it was when
// the scope ends, so no stale token is left for a later activation or for a
// program started later. Off Wayland, or with an empty token, it does nothing.
class ActivationTokenScope
{
public:
    explicit ActivationTokenScope(const QString &token);
    ~ActivationTokenScope();
    ActivationTokenScope(const ActivationTokenScope &) = delete;
    ActivationTokenScope &operator=(const ActivationTokenScope &) = delete;

private:
    bool m_active = false;
    bool m_hadPrevious = false;
    QByteArray m_previous;
};

} // namespace WindowSystem
