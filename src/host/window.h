// Windows and views.
//
// Window and View are concrete classes the runner may subclass (canBecomeKeyWindow, the responder
// handlers, the drag callbacks). A window keeps its state as plain data (WindowState); the backend
// behind it (WindowBackend, made by the Host) is told about each change and reports what the window
// system did back through the backend* entry points. All calls are main-thread calls except
// Window::frame() and View::frame(), which any thread may read. A window must not outlive its host.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/event.h"
#include "host/seqlock.h"
#include "host/types.h"

namespace vp::host {

class Host;
class Window;

// ---- drag and drop ------------------------------------------------------------------------------

enum DragOperation : uint32_t {
  kDragOperationNone = 0,
  kDragOperationCopy = 1,
  kDragOperationLink = 2,
  kDragOperationGeneric = 4,
  kDragOperationPrivate = 8,
  kDragOperationMove = 16,
  kDragOperationDelete = 32,
  kDragOperationEvery = 0xffffffffu,
};

inline constexpr std::string_view kFilenamesPboardType = "NSFilenamesPboardType";

// What a drag carries. Only file names are offered on Linux (text/uri-list, decoded to paths).
class DraggingInfo {
 public:
  DraggingInfo(uint32_t sourceOperationMask, Point locationInWindow, std::vector<std::string> fileNames)
      : mask_(sourceOperationMask), location_(locationInWindow), files_(std::move(fileNames)) {}
  uint32_t draggingSourceOperationMask() const noexcept { return mask_; }
  Point draggingLocation() const noexcept { return location_; }
  const std::vector<std::string>& fileNames() const noexcept { return files_; }
  // For kFilenamesPboardType: an Array of String paths in the order the source gave them (an empty
  // array when the drag holds none). nullptr for any other type.
  Ref<Object> propertyListForType(std::string_view type) const;

 private:
  uint32_t mask_;
  Point location_;
  std::vector<std::string> files_;
};

// ---- software drawing --------------------------------------------------------------------------

// The pixels of a window that no GL context draws into, painted by the backend on its main loop:
// premultiplied ARGB32 words in native byte order (Cairo's ARGB32, SDL's ARGB8888), rows from the top.
struct PixelCanvas {
  uint8_t* pixels = nullptr;
  int width = 0, height = 0, stride = 0;  // stride in bytes
  float scale = 1.0f;                     // pixels per point
};

// ---- views -------------------------------------------------------------------------------------

class View : public Object {
 public:
  View();
  explicit View(Rect frame);
  ~View() override;

  // Geometry in the coordinates of the window's content area (origin lower-left, y up).
  Rect frame() const noexcept { return frame_.load(); }  // any thread
  Rect bounds() const noexcept { return Rect{{0, 0}, frame().size}; }
  void setFrame(Rect r);
  void setFrameSize(Size s);
  // Posting is on by default; when on, every change of the frame posts
  // kViewFrameDidChangeNotification with this view as the object.
  void setPostsFrameChangedNotifications(bool on) noexcept { postsFrameChanged_ = on; }
  bool postsFrameChangedNotifications() const noexcept { return postsFrameChanged_; }

  // Autoresizing: how this view follows a change of its superview's size (mask bits below), and
  // whether this view resizes its own subviews when its size changes (on by default).
  enum AutoresizingMask : uint32_t {
    kViewNotSizable = 0,
    kViewMinXMargin = 1,
    kViewWidthSizable = 2,
    kViewMaxXMargin = 4,
    kViewMinYMargin = 8,
    kViewHeightSizable = 16,
    kViewMaxYMargin = 32,  // the space above stretches
  };
  void setAutoresizingMask(uint32_t m) noexcept { autoresizingMask_ = m; }
  uint32_t autoresizingMask() const noexcept { return autoresizingMask_; }
  void setAutoresizesSubviews(bool on) noexcept { autoresizesSubviews_ = on; }
  bool autoresizesSubviews() const noexcept { return autoresizesSubviews_; }
  // Applies the mask after the superview's size changed from oldSuperviewSize.
  void resizeWithOldSuperviewSize(Size oldSuperviewSize);

  Window* window() const noexcept { return window_; }
  View* superview() const noexcept { return superview_; }
  const std::vector<Ref<View>>& subviews() const noexcept { return subviews_; }
  void addSubview(Ref<View> v);
  void removeFromSuperview();

  // Responder. Unhandled events stop here (there is no further responder on Linux).
  virtual bool acceptsFirstResponder() { return false; }
  virtual bool becomeFirstResponder() { return true; }
  virtual bool resignFirstResponder() { return true; }
  virtual bool acceptsFirstMouse(Event* /*event*/) { return false; }
  virtual void keyDown(Event&) {}
  virtual void keyUp(Event&) {}
  virtual void flagsChanged(Event&) {}
  virtual void mouseDown(Event&) {}
  virtual void mouseUp(Event&) {}
  virtual void mouseDragged(Event&) {}
  virtual void mouseMoved(Event&) {}
  virtual void mouseEntered(Event&) {}
  virtual void mouseExited(Event&) {}
  virtual void rightMouseDown(Event&) {}
  virtual void rightMouseUp(Event&) {}
  virtual void rightMouseDragged(Event&) {}
  virtual void otherMouseDown(Event&) {}
  virtual void otherMouseUp(Event&) {}
  virtual void otherMouseDragged(Event&) {}
  virtual void scrollWheel(Event&) {}
  virtual void tabletPoint(Event&) {}
  virtual void tabletProximity(Event&) {}
  // Calls the handler for the event's type. Events are always heap objects (Event::with), so a
  // handler may keep one with Ref<Event>(&event).
  void dispatchEvent(Event& e);

  // Software drawing. A view that draws itself answers true and paints its frame (given in the
  // canvas's pixels, origin top-left) when its window is painted; views paint back to front.
  virtual bool drawsInCanvas() const { return false; }
  virtual void drawInCanvas(const PixelCanvas& /*canvas*/, Rect /*frameInCanvas*/) {}
  // Asks the view's window to paint again; requests are coalesced by the backend.
  void setNeedsDisplay();

  // Full-screen mode: the view's window covers the screen (borderless, above other windows) until
  // exitFullScreenMode. options may be null. Returns false when already in full screen, when the
  // view has no window or the window system refused.
  bool enterFullScreenMode(Screen* screen, const Dictionary* options);
  void exitFullScreenMode(const Dictionary* options);
  bool isInFullScreenMode() const noexcept;

  // Drag destination. Only the window's content view receives drags.
  void registerForDraggedTypes(const std::vector<std::string>& types);
  void unregisterDraggedTypes();
  const std::vector<std::string>& registeredDraggedTypes() const noexcept { return draggedTypes_; }
  virtual uint32_t draggingEntered(DraggingInfo&) { return kDragOperationNone; }
  // Default: what draggingEntered answered for this drag.
  virtual uint32_t draggingUpdated(DraggingInfo&);
  virtual void draggingExited(DraggingInfo*) {}
  virtual bool prepareForDragOperation(DraggingInfo&) { return true; }
  virtual bool performDragOperation(DraggingInfo&) { return false; }
  virtual void concludeDragOperation(DraggingInfo*) {}

 private:
  friend class Window;
  void setWindow(Window* w);
  SeqLock<Rect> frame_;
  bool postsFrameChanged_ = true;
  Window* window_ = nullptr;   // not owned
  View* superview_ = nullptr;  // not owned
  std::vector<Ref<View>> subviews_;
  std::vector<std::string> draggedTypes_;
  uint32_t lastDragAnswer_ = kDragOperationNone;
  uint32_t autoresizingMask_ = kViewNotSizable;
  bool autoresizesSubviews_ = true;
};

// Text alignment of a TextField.
enum TextAlignment : int32_t { kLeftTextAlignment = 0, kRightTextAlignment = 1, kCenterTextAlignment = 2 };

// A text field: its state only (what a label shows and how). The SDL backend draws its string in
// windows painted in software (the parameter panel), never in the presentation window.
class TextField : public View {
 public:
  TextField() = default;
  explicit TextField(Rect frame) : View(frame) {}
  const std::string& stringValue() const noexcept { return text_; }
  void setStringValue(std::string s) { text_ = std::move(s); }
  bool isEditable() const noexcept { return editable_; }
  void setEditable(bool on) noexcept { editable_ = on; }
  bool isSelectable() const noexcept { return selectable_; }
  void setSelectable(bool on) noexcept { selectable_ = on; }
  bool drawsBackground() const noexcept { return drawsBackground_; }
  void setDrawsBackground(bool on) noexcept { drawsBackground_ = on; }
  bool isBordered() const noexcept { return bordered_; }
  void setBordered(bool on) noexcept { bordered_ = on; }
  bool isBezeled() const noexcept { return bezeled_; }
  void setBezeled(bool on) noexcept { bezeled_ = on; }
  int32_t alignment() const noexcept { return alignment_; }
  void setAlignment(int32_t a) noexcept { alignment_ = a; }
  float fontSize() const noexcept { return fontSize_; }
  void setFontSize(float s) noexcept { fontSize_ = s; }

 private:
  // A new text field is an editable, bordered, bezeled box until told otherwise.
  std::string text_;
  bool editable_ = true, selectable_ = true, drawsBackground_ = true, bordered_ = true, bezeled_ = true;
  int32_t alignment_ = kLeftTextAlignment;
  float fontSize_ = 13.0f;
};

// ---- windows -----------------------------------------------------------------------------------

// Delegate of a window. Every notification's object is the Window. Not owned by the window.
class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;
  virtual void windowWillMove(Notification&) {}
  virtual void windowDidMove(Notification&) {}
  // Sent before a resize the user makes; the answer is the size the window takes.
  virtual Size windowWillResize(Window&, Size proposedFrameSize) { return proposedFrameSize; }
  virtual void windowDidResize(Notification&) {}
  virtual void windowDidChangeScreen(Notification&) {}
  virtual void windowWillMiniaturize(Notification&) {}
  virtual void windowDidMiniaturize(Notification&) {}
  virtual void windowDidDeminiaturize(Notification&) {}
  virtual void windowDidExpose(Notification&) {}
  virtual void windowDidBecomeKey(Notification&) {}
  virtual void windowDidResignKey(Notification&) {}
  virtual void windowDidBecomeMain(Notification&) {}
  virtual void windowDidResignMain(Notification&) {}
  virtual bool windowShouldClose(Window&) { return true; }
  virtual void windowWillClose(Notification&) {}
};

// The window's state as plain data.
struct WindowState {
  uint32_t styleMask = kTitledWindowMask;
  Rect frame;  // outer frame, screen coordinates
  int32_t level = kNormalWindowLevel;
  std::string title;
  bool hasShadow = true;
  float alphaValue = 1.0f;
  bool opaque = true;
  Ref<Color> backgroundColor;  // null: the window system's default
  bool ignoresMouseEvents = false;
  bool acceptsMouseMovedEvents = false;
  bool releasedWhenClosed = true;  // recorded only: lifetime follows Ref counts
  Size minSize;                    // frame size
  Size contentMinSize;
  bool visible = false;
  bool key = false;
  bool main = false;
  bool miniaturized = false;
  bool closed = false;
  bool viewFullScreen = false;  // the content view is in full-screen mode
  Rect frameBeforeFullScreen;   // restored when the view leaves full-screen mode
};

// What a backend supplies for each window. Each apply* call follows a change of the plain state
// (already stored in Window::state()). Anything the window system cannot do answers
// NotImplemented; the state keeps what was asked.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // The frame to give the window. The backend reports the frame the window system actually gave
  // through Window::backendFrameDidChange when it differs.
  virtual Status applyFrame(Rect frame, bool animate) = 0;
  virtual Status applyLevel(int32_t level) = 0;
  virtual Status applyTitle(const std::string& title) = 0;
  virtual Status applyHasShadow(bool) { return Status::NotImplemented; }
  virtual Status applyAlphaValue(float) { return Status::NotImplemented; }
  virtual Status applyOpaque(bool) { return Status::NotImplemented; }
  virtual Status applyBackgroundColor(const Color*) { return Status::NotImplemented; }
  virtual Status applyIgnoresMouseEvents(bool) { return Status::NotImplemented; }
  virtual Status applyMinSize(Size /*frameMinSize*/) { return Status::NotImplemented; }
  virtual Status orderFront(bool makeKey) = 0;
  virtual Status orderOut() = 0;
  virtual Status miniaturize() { return Status::NotImplemented; }
  virtual Status deminiaturize() { return Status::NotImplemented; }
  // Cover the screen (borderless, above others) / return to frameBeforeFullScreen.
  virtual Status enterViewFullScreen(const Screen& screen) = 0;
  virtual Status exitViewFullScreen(Rect restoreFrame) = 0;
  // Whether the window accepts file drops (the content view registered file names).
  virtual Status applyAcceptsDrops(bool) { return Status::NotImplemented; }
  // The window's views changed what they draw: paint again soon (software-drawn windows only).
  virtual Status applyNeedsDisplay() { return Status::NotImplemented; }
  // Destroys the native window. Called once.
  virtual void close() = 0;
  // SDL_Window* for the SDL backend; null elsewhere.
  virtual void* nativeWindow() const noexcept { return nullptr; }
};

class Window : public Object {
 public:
  // Creates the window (not yet visible) on the current host. The content rectangle is in screen
  // coordinates; the frame adds the decorations of the style.
  Window(Rect contentRect, uint32_t styleMask, BackingStoreType backing = BackingStoreType::Buffered,
         bool defer = false);
  Window(Host& host, Rect contentRect, uint32_t styleMask,
         BackingStoreType backing = BackingStoreType::Buffered, bool defer = false);
  ~Window() override;

  Host& host() const noexcept { return *host_; }
  const WindowState& state() const noexcept { return state_; }
  int32_t windowNumber() const noexcept { return number_; }
  uint32_t styleMask() const noexcept { return state_.styleMask; }

  // Decoration metrics of the current host for a style. The content rectangle is the frame inset
  // by the decoration extents (Host::decorationExtents): the title bar on top and, on X11, any
  // border the window manager draws.
  static float titleBarHeight(uint32_t styleMask);
  static Rect contentRectForFrameRect(Rect frame, uint32_t styleMask);
  static Rect frameRectForContentRect(Rect content, uint32_t styleMask);
  // The same for this window (no decorations while its view is in full-screen mode).
  Rect contentRectForFrameRect(Rect frame) const;
  Rect frameRectForContentRect(Rect content) const;

  // Any thread: a consistent snapshot published on the main thread.
  Rect frame() const noexcept { return frameSnapshot_.load(); }
  // Moves/resizes. Posts the resize (if the size changed), then the move (if the origin changed)
  // to the delegate, synchronously. display is accepted for the platform's signature; the window
  // is always redrawn by its GL context.
  void setFrame(Rect frame, bool display, bool animate = false);
  void setFrameOrigin(Point p);
  void setContentSize(Size s);
  void center();  // on the main screen's visible frame
  // The screen that holds most of the window, nullptr when it is on none.
  Ref<Screen> screen() const;

  int32_t level() const noexcept { return state_.level; }
  void setLevel(int32_t level);
  const std::string& title() const noexcept { return state_.title; }
  void setTitle(std::string_view title);
  bool hasShadow() const noexcept { return state_.hasShadow; }
  void setHasShadow(bool on);
  float alphaValue() const noexcept { return state_.alphaValue; }
  void setAlphaValue(float a);  // clamped to 0..1
  bool isOpaque() const noexcept { return state_.opaque; }
  void setOpaque(bool on);
  Color* backgroundColor() const noexcept { return state_.backgroundColor.get(); }
  void setBackgroundColor(Ref<Color> c);
  bool ignoresMouseEvents() const noexcept { return state_.ignoresMouseEvents; }
  void setIgnoresMouseEvents(bool on);
  void setAcceptsMouseMovedEvents(bool on);
  bool acceptsMouseMovedEvents() const noexcept { return state_.acceptsMouseMovedEvents; }
  void setReleasedWhenClosed(bool on) noexcept { state_.releasedWhenClosed = on; }
  bool isReleasedWhenClosed() const noexcept { return state_.releasedWhenClosed; }
  void setMinSize(Size frameSize);           // also sets the content minimum accordingly
  void setContentMinSize(Size contentSize);  // also sets the frame minimum accordingly
  Size minSize() const noexcept { return state_.minSize; }
  Size contentMinSize() const noexcept { return state_.contentMinSize; }

  // Ordering and key status. sender is not read.
  void makeKeyAndOrderFront(Object* sender);
  void orderFront(Object* sender);
  void orderOut(Object* sender);
  void makeKeyWindow();
  bool isVisible() const noexcept { return state_.visible; }
  bool isKeyWindow() const noexcept { return state_.key; }
  bool isMainWindow() const noexcept { return state_.main; }
  virtual bool canBecomeKeyWindow() const;   // default: titled or resizable windows
  virtual bool canBecomeMainWindow() const;  // default: the same
  void miniaturize(Object* sender);
  void performMiniaturize(Object* sender);  // only for a miniaturizable style
  void deminiaturize(Object* sender);
  bool isMiniaturized() const noexcept { return state_.miniaturized; }
  // Asks the delegate (windowShouldClose), then closes.
  void performClose(Object* sender);
  // Posts windowWillClose, orders out and destroys the native window. Closing twice does nothing.
  void close();
  bool isClosed() const noexcept { return state_.closed; }

  // Frame autosave in the host's DefaultsStore under "NSWindow Frame <name>", as "x y w h" of the
  // frame followed by the screen's frame. Frames that would put the window on no screen, or that
  // are not finite and positive, are not restored.
  bool setFrameUsingName(std::string_view name);
  // Registers the name (later moves and resizes save the frame under it), restores a frame saved
  // under it if there is one, and answers whether it restored. An empty name unregisters.
  bool setFrameAutosaveName(std::string_view name);
  const std::string& frameAutosaveName() const noexcept { return autosaveName_; }
  void saveFrameUsingName(std::string_view name);

  // The content view fills the content area; the window keeps a reference.
  void setContentView(Ref<View> view);
  View* contentView() const noexcept { return contentView_.get(); }
  bool makeFirstResponder(View* view);  // nullptr: the window itself
  // Forwards a view's repaint request to the backend.
  void setNeedsDisplay();
  View* firstResponder() const noexcept { return firstResponder_; }

  void setDelegate(WindowDelegate* d) noexcept { delegate_ = d; }
  WindowDelegate* delegate() const noexcept { return delegate_; }

  // Delivers an event to the first responder (mouse events to the content view); mouse-moved
  // events only when acceptsMouseMovedEvents, and nothing while ignoresMouseEvents.
  void sendEvent(Event& e);

  WindowBackend* backend() const noexcept { return backend_.get(); }

  // ---- entry points for the backend (main thread) ----
  void backendWillMove();
  // The user is resizing: asks the delegate; answers the size to use.
  Size backendWillResize(Size proposedFrameSize);
  // The window system moved or resized the window (or confirmed a requested frame).
  void backendFrameDidChange(Rect frame);
  void backendDidExpose();
  void backendKeyChanged(bool isKey);
  void backendMainChanged(bool isMain);
  void backendMiniaturizeChanged(bool miniaturized);  // will/did miniaturize on true
  void backendCloseRequested();                       // the close button: performClose
  // The screen list changed: re-evaluates screen() and posts windowDidChangeScreen if it did.
  void backendScreensChanged();
  // Drag and drop onto the content view.
  uint32_t backendDragEntered(DraggingInfo& info);
  uint32_t backendDragUpdated(DraggingInfo& info);
  void backendDragExited(DraggingInfo* info);
  bool backendDrop(DraggingInfo& info);  // prepare, perform, conclude; false when refused

 private:
  friend class View;
  void init(Rect contentRect, uint32_t styleMask);
  void publishFrame(Rect f);
  void frameChanged(Rect old);
  void layoutContentView();
  void post(void (WindowDelegate::*m)(Notification&), const char* name);
  void updateScreen();
  void autosave();
  void log(std::string line) const;
  void viewEnterFullScreen(Screen& s);
  void viewExitFullScreen();
  void updateAcceptsDrops();

  Host* host_;
  int32_t number_;
  WindowState state_;
  SeqLock<Rect> frameSnapshot_;
  std::unique_ptr<WindowBackend> backend_;
  Ref<View> contentView_;
  View* firstResponder_ = nullptr;
  WindowDelegate* delegate_ = nullptr;
  std::string autosaveName_;
  DisplayID screenID_ = 0;
  bool hadScreen_ = false;
  bool dragEntered_ = false;
  bool miniaturizeRequested_ = false;  // will-miniaturize already posted
  bool closing_ = false;
  bool applyingFrame_ = false;  // inside WindowBackend::applyFrame
  uint32_t dragAnswer_ = kDragOperationNone;
};

// Paints every view of the tree that draws itself into the canvas, back to front, with the root's
// frame filling the canvas (points scaled by canvas.scale, y flipped to the canvas's rows).
void drawViewTree(View& root, const PixelCanvas& canvas);

}  // namespace vp::host
