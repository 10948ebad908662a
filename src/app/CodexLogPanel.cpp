/*
 * Builds the folder chooser the app state calls to ask for the Codex log folder: a modal Qt file
 * dialog limited to folders, with the panel's message added below its controls, giving the chosen
 * path or nothing.
 */
#include "app/CodexLogPanel.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

namespace CodexLogPanel {

AppState::FolderChooser folderChooser()
{
    return [](const std::optional<QString> &startFolder) -> std::optional<QString> {
        QFileDialog dialog;
        dialog.setWindowTitle(QStringLiteral("岚舟 / Tambrel"));
        // Qt's own dialog: the platform ones ignore "no folder creation" and the extra label.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setOption(QFileDialog::ReadOnly, true); // no new folders, no renames
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // Hidden is included so a dotted folder such as ~/.codex can be seen and chosen.
        dialog.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
        dialog.setLabelText(QFileDialog::Accept, prompt);
        if (startFolder)
            dialog.setDirectory(*startFolder);
        // The message is added only when the dialog's layout is a grid, in a new row spanning
        // every column.
        if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout())) {
            auto *label = new QLabel(message, &dialog);
            label->setObjectName(QStringLiteral("codexLogPanelMessage"));
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
        }
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        const QStringList chosen = dialog.selectedFiles();
        // An empty selection or an empty first entry counts as no choice.
        if (chosen.isEmpty() || chosen.first().isEmpty())
            return std::nullopt;
        return chosen.first();
    };
}

} // namespace CodexLogPanel
