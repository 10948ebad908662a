#pragma once

#include "dashboard/widgets/ThemedWidget.h"

#include <QString>

class ShrinkingLabel;

// One cache folder with its size.
class CacheDirectoryRow : public ThemedWidget
{
    Q_OBJECT
public:
    CacheDirectoryRow(const CockpitTheme &theme, const QString &path, const QString &bytes, QWidget *parent = nullptr);

    QString shownPath() const;
    QString shownBytes() const;
    void setPath(const QString &path);
    void setBytes(const QString &bytes);
    // The path with the home folder abbreviated to "~" (only at a path-component boundary).
    static QString abbreviatedPath(const QString &path, const QString &home);
    static QString abbreviatedPath(const QString &path);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ShrinkingLabel *m_path = nullptr;
    ShrinkingLabel *m_bytes = nullptr;
};
