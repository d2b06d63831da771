#pragma once
// The four workspaces, apart from their layouts so that the panel table can
// name them without reaching the layout code that reads the table.

namespace tarn::app {

enum Workspace : int { Standard = 0, Space3D = 1, Cut = 2, Custom = 3 };

} // namespace tarn::app
