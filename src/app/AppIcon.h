#pragma once

#include <QIcon>
#include <QImage>

// The application's own icon: a small boat on misty water, drawn in code.
namespace AppIcon {

QImage image(int size);
QIcon icon();

} // namespace AppIcon
