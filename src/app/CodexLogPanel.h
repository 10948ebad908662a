#pragma once

#include "monitoring/AppState.h"

// The open panel that asks for the Codex log folder: folders only, hidden
// files shown, no folder creation, with its message and the "授权 / Authorize"
// button. Runs modally on the GUI thread.
namespace CodexLogPanel {

inline const QString message = QStringLiteral("选择 ~/.codex 或 ~/.codex/sessions，以便岚舟在沙盒中读取本地额度日志。");
inline const QString prompt = QStringLiteral("授权 / Authorize");

AppState::FolderChooser folderChooser();

} // namespace CodexLogPanel
