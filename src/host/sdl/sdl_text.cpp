#include "host/sdl/sdl_text.h"

#include <SDL.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/sdl/sdl_gl.h"
#include "host/sdl/sdl_host.h"
#include "host/sdl/sdl_window.h"
#include "host/window.h"

namespace vp::host::sdl {

namespace {

// The label font: DejaVu Sans, or whatever fontconfig offers in its place.
class Font {
 public:
  static Font& shared() {
    static Font font;
    return font;
  }
  bool ok() const noexcept { return face_ != nullptr; }

  // Sets the size; the face's metrics then hold the line's ascender and height in 26.6 pixels.
  void setSize(float fontSize) {
    const auto size = FT_F26Dot6(std::lround(fontSize * 64.0f));
    if (size != size_ && FT_Set_Char_Size(face_, 0, size, 72, 72) == 0) size_ = size;
  }
  float ascender() const { return float(face_->size->metrics.ascender) / 64.0f; }
  float lineHeight() const { return float(face_->size->metrics.height) / 64.0f; }

  // Advance of the whole line in pixels, kerning included.
  float advance(const std::vector<char32_t>& text) {
    FT_Pos pen = 0;
    FT_UInt previous = 0;
    for (char32_t c : text) {
      const FT_UInt glyph = FT_Get_Char_Index(face_, c);
      if (previous && glyph && FT_HAS_KERNING(face_)) {
        FT_Vector k;
        if (FT_Get_Kerning(face_, previous, glyph, FT_KERNING_DEFAULT, &k) == 0) pen += k.x;
      }
      if (FT_Load_Glyph(face_, glyph, FT_LOAD_DEFAULT) == 0) pen += face_->glyph->advance.x;
      previous = glyph;
    }
    return float(pen) / 64.0f;
  }

  FT_Face face() const noexcept { return face_; }

 private:
  Font() {
    if (FT_Init_FreeType(&library_) != 0) return;
    const std::string file = findFile();
    if (file.empty() || FT_New_Face(library_, file.c_str(), 0, &face_) != 0) {
      face_ = nullptr;
      return;
    }
    FT_Select_Charmap(face_, FT_ENCODING_UNICODE);
  }
  ~Font() {
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
  }

  static std::string findFile() {
    std::string file;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return file;
    if (FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans"))) {
      FcConfigSubstitute(config, pattern, FcMatchPattern);
      FcDefaultSubstitute(pattern);
      FcResult result = FcResultNoMatch;
      if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
        FcChar8* path = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
          file = reinterpret_cast<const char*>(path);
        FcPatternDestroy(match);
      }
      FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return file;
  }

  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  FT_F26Dot6 size_ = 0;
};

// Code points of UTF-8 text; a malformed byte stands for U+FFFD.
std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool valid = extra >= 0 && i + size_t(extra) < s.size();
    for (int k = 1; valid && k <= extra; ++k) {
      const auto cont = static_cast<unsigned char>(s[i + size_t(k)]);
      if ((cont & 0xC0) != 0x80)
        valid = false;
      else
        c = (c << 6) | (cont & 0x3F);
    }
    out.push_back(valid ? c : U'\uFFFD');
    i += valid ? size_t(extra) + 1 : 1;
  }
  return out;
}

void collectTextFields(View& view, Point origin, std::vector<std::pair<TextField*, Rect>>* out) {
  const Rect f = view.frame();
  const Point at{origin.x + f.origin.x, origin.y + f.origin.y};
  if (auto* field = dynamic_cast<TextField*>(&view)) out->push_back({field, Rect{at, f.size}});
  for (const auto& sub : view.subviews()) collectTextFields(*sub, at, out);
}

bool hasSelfDrawnView(View& view) {
  if (view.drawsInCanvas()) return true;
  for (const auto& sub : view.subviews())
    if (hasSelfDrawnView(*sub)) return true;
  return false;
}

constexpr Uint8 kBackground = 0xEC;  // light grey, as panels of desktop themes
constexpr Uint8 kInk = 0x1E;
constexpr int kTextInset = 2;  // pixels between a field's edge and its text

// Blends the glyph bitmap at (x, y) (top-left) into the ARGB canvas, clipped to `clip`.
void blendGlyph(SDL_Surface* canvas, const FT_Bitmap& bm, int x, int y, const SDL_Rect& clip) {
  for (unsigned row = 0; row < bm.rows; ++row) {
    const int py = y + int(row);
    if (py < clip.y || py >= clip.y + clip.h) continue;
    auto* line = reinterpret_cast<Uint32*>(static_cast<Uint8*>(canvas->pixels) + py * canvas->pitch);
    for (unsigned col = 0; col < bm.width; ++col) {
      const int px = x + int(col);
      if (px < clip.x || px >= clip.x + clip.w) continue;
      const unsigned a = bm.buffer[int(row) * bm.pitch + int(col)];
      if (!a) continue;
      const unsigned under = line[px] & 0xFF;  // the canvas is grey: one channel tells all
      const unsigned v = (kInk * a + under * (255 - a)) / 255;
      line[px] = 0xFF000000u | (v << 16) | (v << 8) | v;
    }
  }
}

void drawString(SDL_Surface* canvas, Font& font, const TextField& field, const SDL_Rect& box) {
  const std::vector<char32_t> text = codePoints(field.stringValue());
  if (text.empty()) return;
  font.setSize(field.fontSize());
  const float width = font.advance(text);
  const int inner = box.w - 2 * kTextInset;
  int x = box.x + kTextInset;
  if (field.alignment() == kRightTextAlignment)
    x = box.x + kTextInset + int(std::floor(float(inner) - width));
  else if (field.alignment() == kCenterTextAlignment)
    x = box.x + kTextInset + int(std::floor((float(inner) - width) / 2));
  const int baseline = box.y + int(std::lround(font.ascender()));
  SDL_Rect clip;
  const SDL_Rect whole{0, 0, canvas->w, canvas->h};
  if (!SDL_IntersectRect(&box, &whole, &clip)) return;

  FT_Face face = font.face();
  FT_Pos pen = FT_Pos(x) * 64;
  FT_UInt previous = 0;
  for (char32_t c : text) {
    const FT_UInt glyph = FT_Get_Char_Index(face, c);
    if (previous && glyph && FT_HAS_KERNING(face)) {
      FT_Vector k;
      if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &k) == 0) pen += k.x;
    }
    previous = glyph;
    if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    if (g->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY)
      blendGlyph(canvas, g->bitmap, int(pen >> 6) + g->bitmap_left, baseline - g->bitmap_top, clip);
    pen += g->advance.x;
  }
}

}  // namespace

bool measureTextWithFont(std::string_view text, float fontSize, Size* size) {
  Font& font = Font::shared();
  if (!font.ok() || !(fontSize > 0)) return false;
  font.setSize(fontSize);
  *size = Size{font.advance(codePoints(text)), font.lineHeight()};
  return true;
}

bool drawsTextFields(SdlHost& host, SdlWindowBackend& backend) {
  SDL_Window* w = static_cast<SDL_Window*>(backend.nativeWindow());
  View* content = backend.window().contentView();
  if (!w || !content) return false;
  if (SdlGLContext* gl = host.renderingContext(); gl && gl->sdlWindow() == w) return false;
  std::vector<std::pair<TextField*, Rect>> fields;
  collectTextFields(*content, Point{0, 0}, &fields);
  return !fields.empty() || hasSelfDrawnView(*content);
}

void drawTextFields(SdlHost& host, SdlWindowBackend& backend) {
  if (!drawsTextFields(host, backend)) return;
  SDL_Window* w = static_cast<SDL_Window*>(backend.nativeWindow());
  // The window's own framebuffer (shared memory on X11) rather than a GL renderer on a window
  // whose drawing is this simple.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Surface* target = SDL_GetWindowSurface(w);
  if (!target) return;
  SDL_Surface* canvas = SDL_CreateRGBSurfaceWithFormat(0, target->w, target->h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!canvas) return;
  SDL_FillRect(canvas, nullptr, SDL_MapRGB(canvas->format, kBackground, kBackground, kBackground));

  Font& font = Font::shared();
  View* content = backend.window().contentView();
  const float pixelScale =
      content->frame().size.width > 0 ? float(target->w) / content->frame().size.width : 1.0f;
  // Views that draw themselves first; the labels' text goes on top of their backgrounds.
  drawViewTree(*content, PixelCanvas{static_cast<uint8_t*>(canvas->pixels), canvas->w, canvas->h,
                                     canvas->pitch, pixelScale});
  if (font.ok()) {
    std::vector<std::pair<TextField*, Rect>> fields;
    collectTextFields(*content, Point{-content->frame().origin.x, -content->frame().origin.y}, &fields);
    // Points to pixels, y flipped: the content area's top edge is the surface's first row.
    const float contentHeight = content->frame().size.height;
    const float scale =
        content->frame().size.width > 0 ? float(target->w) / content->frame().size.width : 1.0f;
    for (const auto& [field, r] : fields) {
      const SDL_Rect box{int(std::lround(r.origin.x * scale)),
                         int(std::lround((contentHeight - r.origin.y - r.size.height) * scale)),
                         int(std::lround(r.size.width * scale)), int(std::lround(r.size.height * scale))};
      drawString(canvas, font, *field, box);
    }
  }
  SDL_BlitSurface(canvas, nullptr, target, nullptr);
  SDL_FreeSurface(canvas);
  SDL_UpdateWindowSurface(w);
}

}  // namespace vp::host::sdl

namespace vp::host::sdl {

Size SdlHost::measureText(std::string_view text, float fontSize) {
  Size size;
  return measureTextWithFont(text, fontSize, &size) ? size : Host::measureText(text, fontSize);
}

}  // namespace vp::host::sdl
