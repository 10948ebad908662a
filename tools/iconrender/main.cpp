// Writes the application's icon (AppIcon, the drawing the program shows) as PNG
// files for the hicolor icon theme: <folder>/<size>x<size>/apps/<name>.png for
// each size given. Run at build time with QT_QPA_PLATFORM=offscreen.
#include "app/AppIcon.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4) {
        std::fputs("usage: tambrel_iconrender <folder> <name> <size>...\n", stderr);
        return 2;
    }
    const QString folder = args.at(1);
    const QString name = args.at(2);
    for (qsizetype i = 3; i < args.size(); ++i) {
        bool ok = false;
        const int size = args.at(i).toInt(&ok);
        if (!ok || size <= 0) {
            std::fprintf(stderr, "tambrel_iconrender: not a size: %s\n", qPrintable(args.at(i)));
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!QDir().mkpath(dir) || !AppIcon::image(size).save(file, "PNG")) {
            std::fprintf(stderr, "tambrel_iconrender: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
