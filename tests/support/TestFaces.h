#pragma once

// The faces the application's texts may be drawn with, for the tests whose
// outcome depends on the face (a layout that must fit). The build writes a font
// configuration for each (cmake/Tambrel.cmake): "Noto Sans", the application's
// first choice, with every face the package recommends, as most desktops have
// them; "DejaVu Sans", the same without Noto Sans, as a machine without
// fonts-noto-core. CTest runs every test under the first.
//
//     void fits_data() { QTest::addColumn<QString>("face"); for (face : TestFaces::faces()) addRow(...) << face; }
//     void fits()
//     {
//         QFETCH(QString, face);
//         if (TestFaces::ranInItsOwnProcess(face))
//             return;
//         ... // this process draws with the face
//     }

#include <QString>
#include <QStringList>

namespace TestFaces {

QStringList faces();

// The fontconfig configuration under which the texts fall to `face`.
QString configuration(const QString &face);

// Where this process runs under another configuration than `face`'s, runs the
// current test function's row again in a process of its own (this test
// executable) under the face's, passes its output on, fails the row when that
// run fails, and returns true; returns false where this process is already
// under the face's configuration, to go on here.
bool ranInItsOwnProcess(const QString &face);

} // namespace TestFaces
