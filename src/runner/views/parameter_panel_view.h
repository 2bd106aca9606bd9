// The parameter panel window's content: the parameter view (labels and controls) at the top, below
// it a line for messages and the buttons "Reset" (the composition's own values) and "Save as
// Defaults" (the values now, kept for the next start). It routes the pointer to the control under
// it, keeps the keyboard focus (Tab and Shift+Tab through the controls and buttons), and takes
// picture files dropped on a picture well. Every change a person makes is handed on at once through
// the valueChanged hook. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "host/window.h"
#include "runner/views/VLParameterView.h"

namespace vp::runner {

class ParameterControlView;

class ParameterPanelView final : public host::View {
 public:
  struct Hooks {
    // A value to hand the renderer (null clears an input).
    std::function<void(const std::string& key, foundation::Ref<foundation::Object> value)> valueChanged;
    // Keeps the values (port key -> property-list value) as the defaults; false with the reason.
    std::function<bool(const foundation::Dictionary& values, std::string* error)> saveDefaults;
  };

  static constexpr float kTopMargin = 6;
  static constexpr float kRightMargin = 6;
  static constexpr float kMessageHeight = 16;
  static constexpr float kButtonHeight = 22;
  static constexpr float kBarHeight = kMessageHeight + kButtonHeight + 10;
  static constexpr float kMinimumWidth = kParameterRowWidth + kRightMargin;

  ParameterPanelView(foundation::Ref<VLParameterView> view, Hooks hooks);
  // The content size that shows the whole parameter view and the bar.
  static foundation::Size contentSizeFor(const VLParameterView& view);

  VLParameterView* parameterView() const noexcept { return view_.get(); }
  // The message line ("Saved as defaults", a refused value, an unreadable picture).
  const std::string& message() const noexcept { return message_; }
  bool messageIsError() const noexcept { return messageIsError_; }

  // Shows saved values (port key -> stored value) in the controls and hands them on; pictures are
  // read from their files. Keys of no control, and values that do not suit their control, are left
  // out; the answer is how many were taken.
  int applySavedValues(const foundation::Dictionary& saved);
  // Every control back to the composition's own value, handed on.
  void resetToCompositionValues();
  // Keeps the controls' values through the saveDefaults hook.
  bool saveDefaults();
  // Reads a picture file into a picture well and hands it on; false (and a message) when the file
  // is not a picture that can be read.
  bool takePictureFile(ParameterControlView& well, const std::string& path);

  // Focus: the controls top first, then Reset, then Save as Defaults; -1 for none.
  int focusIndex() const noexcept { return focus_; }
  void setFocusIndex(int index);
  int focusCount() const noexcept;

  // The point (content coordinates) of a control's centre, and its frame there (tests, drops).
  foundation::Rect frameOfControl(const ParameterControlView& control) const;
  foundation::Rect resetButtonFrame() const;
  foundation::Rect saveButtonFrame() const;
  // The control whose frame holds a point in content coordinates, or null.
  ParameterControlView* controlAt(foundation::Point p) const;

  bool acceptsFirstResponder() override { return true; }
  bool acceptsFirstMouse(host::Event*) override { return true; }
  void keyDown(host::Event& e) override;
  void mouseDown(host::Event& e) override;
  void mouseDragged(host::Event& e) override;
  void mouseUp(host::Event& e) override;
  uint32_t draggingEntered(host::DraggingInfo& info) override;
  bool performDragOperation(host::DraggingInfo& info) override;

  bool drawsInCanvas() const override { return true; }
  void drawInCanvas(const host::PixelCanvas& canvas, foundation::Rect frameInCanvas) override;

 private:
  foundation::Point contentPoint(const host::Event& e) const;
  void showMessage(std::string text, bool error);
  void changed(ParameterControlView& control);
  void activateButton(int index);

  foundation::Ref<VLParameterView> view_;
  Hooks hooks_;
  std::string message_;
  bool messageIsError_ = false;
  int focus_ = -1;
  int pressedButton_ = -1;
  ParameterControlView* tracking_ = nullptr;  // the control a press started in, until release
};

}  // namespace vp::runner
