// What a tray host and a user see of the application, read the way they read it:
// the StatusNotifier watcher and item over D-Bus, the icon's text against the
// panel behind it, and the windows through the accessibility bus.
//
//     tray_probe item <pid> <seconds>
//         Waits until the watcher lists an item owned by the process and prints
//         "<service> <path>"; exits 1 when none came.
//     tray_probe watcher <seconds>
//         Waits until a StatusNotifier watcher is on the bus; exits 1 when none came.
//     tray_probe activate <service> <path>
//         Calls the item's Activate, as a host does on a click.
//     tray_probe frames <service> <path> <seconds> <threshold> <name=#rrggbb>...
//         Reads the icon pixmaps the item publishes until every metric of the
//         rotation (CPU, Mem, Disk, Bat, Cod) has been seen, lays each on every
//         panel colour and prints the contrast of its text; exits 1 when a frame
//         is below the threshold, 2 when not every frame came. A panel named
//         with a leading "~" is measured for information only.
//     tray_probe shots <x> <y> <w> <h> <threshold> <png>...
//         The same measure on screenshots: the icon's square at x, y, w, h, on
//         the panel colour around it (the most common colour of the square).
//     tray_probe a11y
//         Starts the accessibility bus (before the application, which only
//         joins a bus that is already there).
//     tray_probe shown <button> <seconds> yes|no
//         Waits until the application's accessible window that holds a push
//         button of that name is shown (yes) or gone (no).
//     tray_probe press <button> [screen]
//         Presses the button of that name through its action, or prints its
//         centre in screen coordinates ("screen") for a pointer click.
//     tray_probe size <window>
//         Prints the size of the application's window of that name, as the
//         application has it ("<width> <height>").
//     tray_probe reach <window> <x> <y> <width> <height> <seconds>
//         Moves every scroll bar of the named window to its end and prints the
//         last row (the visible element without children that ends lowest) and
//         the rightmost one, from the window's top left corner, again until both
//         end inside the rectangle given, the part of the window that the screen
//         shows; exits 1 when they still do not after the seconds.
//
// Contrast is the WCAG ratio (L1 + 0.05) / (L2 + 0.05) of relative luminances.
// The text of a frame is the rows above the bar (the top 62 %); its pixels are
// those that differ from the panel, and a frame's figure is the contrast that
// the strongest quarter of them reach: the cores of the strokes (or an outline
// drawn around them) rather than their anti-aliased edges. A frame whose text
// leaves no mark on the panel scores 1.
//
// A call to the application is answered when its event loop gets to it, which
// on a loaded machine (the sanitized build beside the plain one) takes long:
// the calls wait up to WaitLimits' bound, which only a hang reaches.

#include "AtspiBus.h"
#include "WaitLimits.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QImage>
#include <QMap>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

namespace {

// ---- Contrast ----

double channel(int c)
{
    const double s = c / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

double luminance(QRgb c)
{
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The image laid over an opaque panel colour.
QImage onPanel(const QImage &icon, QRgb panel)
{
    QImage out(icon.size(), QImage::Format_RGB32);
    const QImage src = icon.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) {
            const QRgb p = src.pixel(x, y);
            const double a = qAlpha(p) / 255.0;
            const auto mix = [&](int c, int back) { return static_cast<int>(std::lround(c * a + back * (1 - a))); };
            out.setPixel(x, y,
                         qRgb(mix(qRed(p), qRed(panel)), mix(qGreen(p), qGreen(panel)), mix(qBlue(p), qBlue(panel))));
        }
    return out;
}

double textContrast(const QImage &composited, QRgb panel)
{
    const int rows = static_cast<int>(composited.height() * 0.62);
    std::vector<double> ink;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < composited.width(); ++x) {
            const QRgb p = composited.pixel(x, y);
            const int diff = std::max({std::abs(qRed(p) - qRed(panel)), std::abs(qGreen(p) - qGreen(panel)),
                                       std::abs(qBlue(p) - qBlue(panel))});
            if (diff > 24)
                ink.push_back(contrast(p, panel));
        }
    // Fewer marked pixels than a few strokes is no text.
    if (ink.size() < static_cast<size_t>(std::max(4, composited.width() * rows / 100)))
        return 1.0;
    std::sort(ink.begin(), ink.end());
    return ink[ink.size() * 3 / 4];
}

QRgb mostCommon(const QImage &image)
{
    QMap<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    int n = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > n) {
            n = it.value();
            best = it.key();
        }
    return best;
}

// ---- StatusNotifier ----

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

QVariant property(const QString &service, const QString &path, const QString &interface, const QString &name)
{
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
    m.setArguments({interface, name});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, WaitLimits::hangMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

int item(qint64 pid, double seconds)
{
    QElapsedTimer clock;
    clock.start();
    QStringList last;
    do {
        last = property(watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService,
                        QStringLiteral("RegisteredStatusNotifierItems"))
                   .toStringList();
        for (const QString &entry : last) {
            // Watchers list "service/path", or the bare service for the default path.
            const qsizetype slash = entry.indexOf(QLatin1Char('/'));
            const QString service = slash < 0 ? entry : entry.left(slash);
            const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : entry.mid(slash);
            const QDBusReply<uint> owner = QDBusConnection::sessionBus().interface()->servicePid(service);
            if (owner.isValid() && owner.value() == pid) {
                std::printf("%s %s\n", qPrintable(service), qPrintable(path));
                return 0;
            }
        }
        QThread::msleep(100);
    } while (clock.elapsed() < seconds * 1000);
    std::fprintf(stderr, "tray_probe: no item of process %lld among [%s]\n", static_cast<long long>(pid),
                 qPrintable(last.join(QStringLiteral(", "))));
    return 1;
}

int watcher(double seconds)
{
    QElapsedTimer clock;
    clock.start();
    do {
        if (QDBusConnection::sessionBus().interface()->isServiceRegistered(watcherService).value())
            return 0;
        QThread::msleep(100);
    } while (clock.elapsed() < seconds * 1000);
    std::fprintf(stderr, "tray_probe: no StatusNotifier watcher after %.0f s\n", seconds);
    return 1;
}

int activate(const QString &service, const QString &path)
{
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, itemInterface, QStringLiteral("Activate"));
    m.setArguments({0, 0});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, WaitLimits::hangMilliseconds);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "tray_probe: Activate failed: %s\n", qPrintable(reply.errorMessage()));
        return 1;
    }
    return 0;
}

// The largest of the pixmaps (ARGB32, network byte order) that the item publishes.
QImage largestPixmap(const QVariant &value)
{
    QImage best;
    if (!value.canConvert<QDBusArgument>())
        return best;
    const QDBusArgument arg = qvariant_cast<QDBusArgument>(value);
    arg.beginArray();
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray bytes;
        arg.beginStructure();
        arg >> w >> h >> bytes;
        arg.endStructure();
        if (w <= 0 || h <= 0 || bytes.size() < qsizetype(w) * h * 4 || w <= best.width())
            continue;
        QImage image(w, h, QImage::Format_ARGB32);
        const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uchar *p = b + (qsizetype(y) * w + x) * 4;
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        best = image;
    }
    arg.endArray();
    return best;
}

// The tooltip's title (the item's one line of text), e.g. "CPU 12%".
QString tooltipTitle(const QVariant &value)
{
    if (!value.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument arg = qvariant_cast<QDBusArgument>(value);
    QString iconName, title, text;
    arg.beginStructure();
    arg >> iconName;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w, h;
        QByteArray bytes;
        arg.beginStructure();
        arg >> w >> h >> bytes;
        arg.endStructure();
    }
    arg.endArray();
    arg >> title >> text;
    arg.endStructure();
    return title.isEmpty() ? text : title;
}

struct Panel
{
    QString name;
    QRgb color;
};

int report(const QMap<QString, QImage> &frames, const QList<Panel> &panels, double threshold, bool composite)
{
    int failed = 0;
    QMap<QString, double> lowest;
    for (auto it = frames.cbegin(); it != frames.cend(); ++it) {
        QString line =
            QStringLiteral("  %1 (%2x%3):").arg(it.key(), -10).arg(it.value().width()).arg(it.value().height());
        for (const Panel &panel : panels) {
            const QRgb color = composite ? panel.color : mostCommon(it.value());
            const double c = textContrast(composite ? onPanel(it.value(), color) : it.value(), color);
            // Panels named with a leading "~" are measured for information only.
            const bool counted = !panel.name.startsWith(QLatin1Char('~'));
            const bool ok = c >= threshold || !counted;
            failed += ok ? 0 : 1;
            if (!lowest.contains(panel.name) || c < lowest[panel.name])
                lowest[panel.name] = c;
            line += QStringLiteral(" %1 #%2 %3:1%4")
                        .arg(panel.name)
                        .arg(color & 0xffffffu, 6, 16, QLatin1Char('0'))
                        .arg(c, 0, 'f', 1)
                        .arg(ok ? QString() : QStringLiteral(" (illegible)"));
        }
        std::printf("%s\n", qPrintable(line));
    }
    QStringList summary;
    for (auto it = lowest.cbegin(); it != lowest.cend(); ++it)
        summary << QStringLiteral("%1 %2:1").arg(it.key()).arg(it.value(), 0, 'f', 1);
    std::printf("lowest text contrast: %s (threshold %.1f:1)\n", qPrintable(summary.join(QStringLiteral(", "))),
                threshold);
    return failed ? 1 : 0;
}

int frames(const QString &service, const QString &path, double seconds, double threshold, const QList<Panel> &panels)
{
    const QStringList wanted = {QStringLiteral("CPU"), QStringLiteral("Mem"), QStringLiteral("Disk"),
                                QStringLiteral("Bat"), QStringLiteral("Cod")};
    QMap<QString, QImage> seen;
    QElapsedTimer clock;
    clock.start();
    while (seen.size() < wanted.size() && clock.elapsed() < seconds * 1000) {
        const QString title = tooltipTitle(property(service, path, itemInterface, QStringLiteral("ToolTip")));
        const QImage image = largestPixmap(property(service, path, itemInterface, QStringLiteral("IconPixmap")));
        const QString label = title.section(QLatin1Char(' '), 0, 0);
        // The title and the pixmap are read one after the other: keep a frame
        // only when the title is the same after the pixmap was read.
        const QString again = tooltipTitle(property(service, path, itemInterface, QStringLiteral("ToolTip")));
        if (!image.isNull() && wanted.contains(label) && again == title && !seen.contains(label))
            seen.insert(label, image);
        QThread::msleep(250);
    }
    std::printf("icon frames of the rotation, text contrast on each panel:\n");
    const int r = report(seen, panels, threshold, true);
    if (seen.size() < wanted.size()) {
        std::fprintf(stderr, "tray_probe: saw %lld of the %lld frames\n", static_cast<long long>(seen.size()),
                     static_cast<long long>(wanted.size()));
        return 2;
    }
    return r;
}

int shots(const QRect &square, double threshold, const QStringList &files)
{
    QMap<QString, QImage> distinct;
    QList<QImage> kept;
    for (const QString &file : files) {
        QImage shot(file);
        if (shot.isNull())
            continue;
        const QImage crop = shot.copy(square).convertToFormat(QImage::Format_RGB32);
        if (std::find(kept.cbegin(), kept.cend(), crop) != kept.cend())
            continue;
        kept.append(crop);
        distinct.insert(QStringLiteral("shot %1").arg(kept.size(), 2, 10, QLatin1Char('0')), crop);
    }
    std::printf("%lld distinct icon pictures in %lld screenshots, text contrast on the panel behind:\n",
                static_cast<long long>(kept.size()), static_cast<long long>(files.size()));
    return report(distinct, {{QStringLiteral("panel"), 0}}, threshold, false);
}

// ---- Accessibility ----

using atspi::Ref;
const QString &accessible = atspi::accessibleInterface;

class Reader
{
public:
    bool connect()
    {
        const QString address = atspi::busAddress(WaitLimits::hangMilliseconds / 1000.0);
        if (address.isEmpty())
            return false;
        m_bus.emplace(QDBusConnection::connectToBus(address, QStringLiteral("a11y")));
        return m_bus->isConnected();
    }

    QDBusMessage call(const Ref &ref, const QString &interface, const QString &method, const QVariantList &args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(ref.service, ref.path.path(), interface, method);
        m.setArguments(args);
        return m_bus->call(m, QDBus::Block, WaitLimits::hangMilliseconds);
    }

    QVariant get(const Ref &ref, const QString &interface, const QString &name)
    {
        const QDBusMessage r =
            call(ref, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interface, name});
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
            return {};
        return qvariant_cast<QDBusVariant>(r.arguments().first()).variant();
    }

    QList<Ref> children(const Ref &ref)
    {
        const QDBusMessage r = call(ref, accessible, QStringLiteral("GetChildren"));
        QList<Ref> out;
        if (r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty())
            qvariant_cast<QDBusArgument>(r.arguments().first()) >> out;
        return out;
    }

    QString name(const Ref &ref) { return get(ref, accessible, QStringLiteral("Name")).toString(); }

    QString role(const Ref &ref)
    {
        const QDBusMessage r = call(ref, accessible, QStringLiteral("GetRoleName"));
        return r.arguments().isEmpty() ? QString() : r.arguments().first().toString();
    }

    bool visible(const Ref &ref)
    {
        const QDBusMessage r = call(ref, accessible, QStringLiteral("GetState"));
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
            return false;
        QList<uint> states;
        qvariant_cast<QDBusArgument>(r.arguments().first()) >> states;
        return !states.isEmpty() && (states[0] & (1u << 30)) && (states[0] & (1u << 25)); // visible, showing
    }

    // Extents in window (1) or screen (0) coordinates.
    QRect extents(const Ref &ref, uint coords)
    {
        const QDBusMessage r =
            call(ref, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), {coords});
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
            return {};
        const QDBusArgument arg = qvariant_cast<QDBusArgument>(r.arguments().first());
        int x, y, w, h;
        arg.beginStructure();
        arg >> x >> y >> w >> h;
        arg.endStructure();
        return {x, y, w, h};
    }

    // The application's top-level accessibles.
    QList<Ref> windows()
    {
        const Ref root{QStringLiteral("org.a11y.atspi.Registry"), QDBusObjectPath("/org/a11y/atspi/accessible/root")};
        for (const Ref &application : children(root))
            if (name(application) == QLatin1String("Tambrel"))
                return children(application);
        return {};
    }

    void walk(const Ref &ref, const std::function<void(const Ref &)> &visit, int depth = 0)
    {
        if (depth > 60)
            return;
        visit(ref);
        for (const Ref &child : children(ref))
            walk(child, visit, depth + 1);
    }

    // The first visible element of that name, with the window that holds it.
    std::optional<std::pair<Ref, Ref>> button(const QString &label)
    {
        std::optional<std::pair<Ref, Ref>> found;
        for (const Ref &window : windows()) {
            walk(window, [&](const Ref &ref) {
                if (!found && name(ref) == label && visible(ref))
                    found.emplace(window, ref);
            });
            if (found)
                break;
        }
        return found;
    }

private:
    std::optional<QDBusConnection> m_bus;
};

int shown(Reader &reader, const QString &label, double seconds, bool wanted)
{
    QElapsedTimer clock;
    clock.start();
    do {
        if (reader.button(label).has_value() == wanted)
            return 0;
        QThread::msleep(150);
    } while (clock.elapsed() < seconds * 1000);
    std::fprintf(stderr, "tray_probe: the window with \"%s\" is %s after %.0f s\n", qPrintable(label),
                 wanted ? "not shown" : "still shown", seconds);
    return 1;
}

int press(Reader &reader, const QString &label, bool screen)
{
    const auto found = reader.button(label);
    if (!found) {
        std::fprintf(stderr, "tray_probe: no visible button \"%s\"\n", qPrintable(label));
        return 1;
    }
    if (screen) {
        const QRect r = reader.extents(found->second, 0);
        std::printf("%d %d\n", r.center().x(), r.center().y());
        return 0;
    }
    const QDBusMessage r =
        reader.call(found->second, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0});
    return r.type() == QDBusMessage::ReplyMessage ? 0 : 1;
}

std::optional<std::pair<Ref, QRect>> findWindow(Reader &reader, const QString &windowName)
{
    std::optional<std::pair<Ref, QRect>> found;
    for (const Ref &w : reader.windows())
        if (reader.name(w) == windowName && reader.visible(w) && reader.extents(w, 0).width() > 400)
            found.emplace(w, reader.extents(w, 0));
    if (!found)
        std::fprintf(stderr, "tray_probe: no window \"%s\"\n", qPrintable(windowName));
    return found;
}

int size(Reader &reader, const QString &windowName)
{
    const auto found = findWindow(reader, windowName);
    if (!found)
        return 1;
    std::printf("%d %d\n", found->second.width(), found->second.height());
    return 0;
}

int reach(Reader &reader, const QString &windowName, const QRect &shown, double seconds)
{
    const auto found = findWindow(reader, windowName);
    if (!found)
        return 1;
    const std::optional<Ref> window = found->first;
    const QRect frame = found->second;
    std::printf("window %d x %d (at %d,%d as the application knows it)\n", frame.width(), frame.height(), frame.x(),
                frame.y());
    QString last;
    const auto ends = [&](const char *when, bool print) {
        QString lowestName, rightName;
        QRect lowest, right;
        int bars = 0;
        reader.walk(*window, [&](const Ref &ref) {
            if (ref.path.path() == window->path.path() || !reader.visible(ref))
                return;
            const QString role = reader.role(ref);
            if (role == QLatin1String("scroll bar")) {
                ++bars;
                return;
            }
            if (!reader.children(ref).isEmpty())
                return;
            const QRect r = reader.extents(ref, 0).translated(-frame.topLeft());
            if (r.isEmpty())
                return;
            const QString described = role + QStringLiteral(" \"") + reader.name(ref).left(40) + QLatin1Char('"');
            if (lowest.isNull() || r.bottom() > lowest.bottom()) {
                lowest = r;
                lowestName = described;
            }
            if (right.isNull() || r.right() > right.right()) {
                right = r;
                rightName = described;
            }
        });
        last = QString::asprintf("%s: %d scroll bar(s); last row %s ends at y %d; rightmost %s ends at x %d"
                                 " (shown: %d,%d to %d,%d)",
                                 when, bars, qPrintable(lowestName), lowest.bottom() + 1, qPrintable(rightName),
                                 right.right() + 1, shown.x(), shown.y(), shown.right() + 1, shown.bottom() + 1);
        if (print)
            std::printf("%s\n", qPrintable(last));
        return lowest.bottom() <= shown.bottom() && right.right() <= shown.right();
    };
    ends("before scrolling", true);
    // The window lays out again after a scroll (and a scroll bar's range may grow
    // with it): to the end again, until the last row is in view or the bound passes.
    const QString value = QStringLiteral("org.a11y.atspi.Value");
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        reader.walk(*window, [&](const Ref &ref) {
            if (reader.role(ref) != QLatin1String("scroll bar") || !reader.visible(ref))
                return;
            const QVariant max = reader.get(ref, value, QStringLiteral("MaximumValue"));
            reader.call(ref, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                        {value, QStringLiteral("CurrentValue"), QVariant::fromValue(QDBusVariant(max.toDouble()))});
        });
        const bool reached = ends("scrolled to the end", false);
        if (reached || clock.elapsed() >= seconds * 1000) {
            std::printf("%s\n", qPrintable(last));
            return reached ? 0 : 1;
        }
        QThread::msleep(150);
    }
}

QList<Panel> panelsFrom(const QStringList &args)
{
    QList<Panel> out;
    for (const QString &a : args) {
        const QStringList parts = a.split(QLatin1Char('='));
        if (parts.size() == 2)
            out.append({parts[0], QRgb(parts[1].mid(1).toUInt(nullptr, 16)) | 0xff000000u});
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    atspi::registerTypes();
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);
    if (command == QLatin1String("item") && args.size() == 3)
        return item(args[1].toLongLong(), args[2].toDouble());
    if (command == QLatin1String("watcher") && args.size() == 2)
        return watcher(args[1].toDouble());
    if (command == QLatin1String("activate") && args.size() == 3)
        return activate(args[1], args[2]);
    if (command == QLatin1String("frames") && args.size() >= 6)
        return frames(args[1], args[2], args[3].toDouble(), args[4].toDouble(), panelsFrom(args.mid(5)));
    if (command == QLatin1String("shots") && args.size() >= 7)
        return shots(QRect(args[1].toInt(), args[2].toInt(), args[3].toInt(), args[4].toInt()), args[5].toDouble(),
                     args.mid(6));
    if (command == QLatin1String("a11y") || command == QLatin1String("shown") || command == QLatin1String("press")
        || command == QLatin1String("size") || command == QLatin1String("reach")) {
        Reader reader;
        if (!reader.connect()) {
            std::fprintf(stderr, "tray_probe: no accessibility bus\n");
            return 3;
        }
        int r = 4;
        if (command == QLatin1String("a11y"))
            r = 0;
        else if (command == QLatin1String("shown") && args.size() == 4)
            r = shown(reader, args[1], args[2].toDouble(), args[3] == QLatin1String("yes"));
        else if (command == QLatin1String("press") && args.size() >= 2)
            r = press(reader, args[1], args.value(2) == QLatin1String("screen"));
        else if (command == QLatin1String("size") && args.size() == 2)
            r = size(reader, args[1]);
        else if (command == QLatin1String("reach") && args.size() == 7)
            r = reach(reader, args[1], QRect(args[2].toInt(), args[3].toInt(), args[4].toInt(), args[5].toInt()),
                      args[6].toDouble());
        QDBusConnection::disconnectFromBus(QStringLiteral("a11y"));
        return r;
    }
    std::fprintf(
        stderr,
        "usage: tray_probe item|watcher|activate|frames|shots|a11y|shown|press|size|reach ... (see the source)\n");
    return 4;
}
