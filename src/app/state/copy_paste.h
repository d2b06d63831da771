#pragma once
// Copy, cut and paste over the parts they combine: the document, the active
// composition and its time, the selection, the project's stamp (a paste
// into another project brings the items along) and what the window has
// selected (keyframes, pieces of a layer). Cutting layers deletes them
// through the edit commands. The state owns one; the panels' tests make
// their own over loose parts.
#include "app/state/panel_context.h"
#include "app/state/state_owners.h"

namespace tarn::app {

class CopyPaste final : public ClipboardCommands {
public:
  CopyPaste(core::Document& doc, const Navigation& navigation, const TimeCommands& time,
            Selection& selection, const SelectionCommands& selecting, const ProjectFile& file,
            StatusCommands& status, EditCommands& edits)
      : doc_(doc), nav_(navigation), time_(time), selection_(selection), selecting_(selecting),
        file_(file), status_(status), edits_(edits) {}

  bool canPaste() const override;
  bool copy() override;
  bool copyLayers() override;
  void copyPieces(core::LayerPieces pieces) override;
  void cut() override;
  void paste() override;
  bool hasPiecesToPaste() const override { return clipboard_.pieces().has_value(); }

  // What was copied; the copy commands fill it.
  const Clipboard& clipboard() const { return clipboard_; }
  Clipboard& clipboard() { return clipboard_; }

private:
  void pastePiecesOntoSelection();
  void pasteLayersAtPlayhead();
  void pasteKeyframes();

  core::Document& doc_;
  const Navigation& nav_;
  const TimeCommands& time_;
  Selection& selection_;
  const SelectionCommands& selecting_;
  const ProjectFile& file_;
  StatusCommands& status_;
  EditCommands& edits_;
  Clipboard clipboard_;
};

} // namespace tarn::app
