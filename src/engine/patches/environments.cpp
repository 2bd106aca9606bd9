// 3D environments: macros that set up GL state for everything drawn inside them, run their children
// and restore. QCCamera is the 3D transformation (translate, rotate about an origin, scale);
// QCTrackBall rotates its children by pointer drags, with optional inertia; QCLighting lights them
// with up to eight point lights through the fixed-function pipeline; QCRenderInImage draws them into
// an image of its own instead of the destination; QCGLSLShader draws them through a GLSL program
// whose uniforms are its input ports; QCFog fades them into a colour with distance from the eye.
#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "engine/gl/image.h"
#include "engine/gl/projection.h"
#include "engine/gl/shader.h"
#include "engine/gl/state.h"
#include "engine/internal.h"
#include "engine/patch.h"

namespace vp::engine {

namespace {

bool canDraw(const RenderContext& ctx) { return ctx.hasGL && ctx.gl != nullptr; }

class CameraPatch final : public MacroPatch {
 public:
  explicit CameraPatch(const PatchDescription& d) : MacroPatch(d) {
    setPatchKind(PatchKind::Environment);
    translate_[0] = addNumberInput("inputTranslateX", 0);
    translate_[1] = addNumberInput("inputTranslateY", 0);
    translate_[2] = addNumberInput("inputTranslateZ", 0);
    rotate_[0] = addNumberInput("inputRotateX", 0);
    rotate_[1] = addNumberInput("inputRotateY", 0);
    rotate_[2] = addNumberInput("inputRotateZ", 0);
    scale_[0] = addNumberInput("inputScaleX", 1);
    scale_[1] = addNumberInput("inputScaleY", 1);
    scale_[2] = addNumberInput("inputScaleZ", 1);
    origin_[0] = addNumberInput("inputOriginX", 0);
    origin_[1] = addNumberInput("inputOriginY", 0);
    origin_[2] = addNumberInput("inputOriginZ", 0);
  }

  bool execute(RenderContext& ctx, double time) override {
    if (!canDraw(ctx)) return executeSubpatches(ctx, time);
    const double ox = origin_[0]->numberValue(), oy = origin_[1]->numberValue(),
                 oz = origin_[2]->numberValue();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslated(translate_[0]->numberValue(), translate_[1]->numberValue(), translate_[2]->numberValue());
    // Rotation and scale happen about the origin point, not the coordinate origin.
    glTranslated(ox, oy, oz);
    glRotated(rotate_[0]->numberValue(), 1, 0, 0);
    glRotated(rotate_[1]->numberValue(), 0, 1, 0);
    glRotated(rotate_[2]->numberValue(), 0, 0, 1);
    glScaled(scale_[0]->numberValue(), scale_[1]->numberValue(), scale_[2]->numberValue());
    glTranslated(-ox, -oy, -oz);
    const bool ok = executeSubpatches(ctx, time);
    glMatrixMode(GL_MODELVIEW);  // a child may have left another matrix mode current
    glPopMatrix();
    return ok;
  }

 private:
  InputPort *translate_[3], *rotate_[3], *scale_[3], *origin_[3];
};

// Unit quaternion (w, x, y, z) for accumulating trackball rotations without drift in scale.
struct Quaternion {
  double w = 1, x = 0, y = 0, z = 0;

  static Quaternion fromAxisAngle(double ax, double ay, double az, double degrees) {
    const double length = std::sqrt(ax * ax + ay * ay + az * az);
    if (length == 0 || degrees == 0) return {};
    const double half = degrees * M_PI / 360.0;
    const double s = std::sin(half) / length;
    return {std::cos(half), ax * s, ay * s, az * s};
  }
  Quaternion operator*(const Quaternion& o) const {
    return {w * o.w - x * o.x - y * o.y - z * o.z, w * o.x + x * o.w + y * o.z - z * o.y,
            w * o.y - x * o.z + y * o.w + z * o.x, w * o.z + x * o.y - y * o.x + z * o.w};
  }
  double angleDegrees() const { return 2.0 * std::acos(std::clamp(w, -1.0, 1.0)) * 180.0 / M_PI; }
  // The same axis, the angle times `factor`.
  Quaternion scaled(double factor) const { return fromAxisAngle(x, y, z, angleDegrees() * factor); }
  void normalise() {
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    if (n > 0) w /= n, x /= n, y /= n, z /= n;
  }
  // Column-major, as glMultMatrixd takes it.
  void toMatrix(double m[16]) const {
    m[0] = 1 - 2 * (y * y + z * z), m[1] = 2 * (x * y + w * z), m[2] = 2 * (x * z - w * y), m[3] = 0;
    m[4] = 2 * (x * y - w * z), m[5] = 1 - 2 * (x * x + z * z), m[6] = 2 * (y * z + w * x), m[7] = 0;
    m[8] = 2 * (x * z + w * y), m[9] = 2 * (y * z - w * x), m[10] = 1 - 2 * (x * x + y * y), m[11] = 0;
    m[12] = 0, m[13] = 0, m[14] = 0, m[15] = 1;
  }
};

class TrackBallPatch final : public MacroPatch {
 public:
  explicit TrackBallPatch(const PatchDescription& d) : MacroPatch(d) {
    setPatchKind(PatchKind::Environment);
    origin_[0] = addNumberInput("inputOriginX", 0);
    origin_[1] = addNumberInput("inputOriginY", 0);
    origin_[2] = addNumberInput("inputOriginZ", 0);
    track_ = addBooleanInput("inputTrack", true);
    resetSignal_ = addBooleanInput("inputResetSignal", false);
    sensitivity_ = std::max(0.0, stateNumber(state(), "trackingSensibility", 0.5));
    inertia_ = std::clamp(stateNumber(state(), "autorotationInertia", 0.0), 0.0, 1.0);
    friction_ = std::clamp(stateNumber(state(), "autorotationFriction", 0.1), 0.0, 1.0);
  }

  void reset() override {
    MacroPatch::reset();
    rotation_ = {};
    spin_ = {};
    dragging_ = false;
    resetWasHigh_ = false;
  }

  bool execute(RenderContext& ctx, double time) override {
    track(ctx);
    if (!canDraw(ctx)) return executeSubpatches(ctx, time);
    const double ox = origin_[0]->numberValue(), oy = origin_[1]->numberValue(),
                 oz = origin_[2]->numberValue();
    double matrix[16];
    rotation_.toMatrix(matrix);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslated(ox, oy, oz);
    glMultMatrixd(matrix);
    glTranslated(-ox, -oy, -oz);
    const bool ok = executeSubpatches(ctx, time);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    return ok;
  }

 private:
  // Updates the rotation from this frame's pointer: a drag turns the children about the axis
  // perpendicular to the drag in the screen plane; released, they keep turning when the node asks
  // for inertia, slowing by its friction.
  void track(const RenderContext& ctx) {
    const bool resetHigh = resetSignal_->booleanValue();
    if (resetHigh && !resetWasHigh_) {
      rotation_ = {};
      spin_ = {};
    }
    resetWasHigh_ = resetHigh;

    const bool pressed = track_->booleanValue() && ctx.pointer.button[0];
    if (pressed) {
      if (dragging_) {
        const double dx = ctx.pointer.x - lastX_, dy = ctx.pointer.y - lastY_;
        const double distance = std::sqrt(dx * dx + dy * dy);
        // At the default sensitivity a drag across the whole window turns half a revolution.
        const Quaternion step = Quaternion::fromAxisAngle(-dy, dx, 0, distance * 360.0 * sensitivity_);
        rotation_ = step * rotation_;
        rotation_.normalise();
        spin_ = step;
      }
      dragging_ = true;
      lastX_ = ctx.pointer.x;
      lastY_ = ctx.pointer.y;
      return;
    }
    if (dragging_) spin_ = spin_.scaled(inertia_);  // released: keep that share of the last drag step
    dragging_ = false;
    if (spin_.angleDegrees() > 0.01) {
      rotation_ = spin_ * rotation_;
      rotation_.normalise();
      spin_ = spin_.scaled(1.0 - friction_);
    } else {
      spin_ = {};
    }
  }

  InputPort *origin_[3], *track_, *resetSignal_;
  double sensitivity_, inertia_, friction_;
  Quaternion rotation_, spin_;
  bool dragging_ = false, resetWasHigh_ = false;
  double lastX_ = 0, lastY_ = 0;
};

// Point lights placed in the coordinates in force where the lighting patch sits (so a light inside a
// 3D transformation moves with it), a global ambient colour, and a specular highlight whose
// strength and tightness are the object's. The drawing patches' colours become the lit material.
// Shadows are not cast (the shadow settings are read and ignored).
class LightingPatch final : public MacroPatch {
 public:
  static constexpr int kMaxLights = 8;  // the fixed-function pipeline's guaranteed minimum

  explicit LightingPatch(const PatchDescription& d) : MacroPatch(d) {
    setPatchKind(PatchKind::Environment);
    ambient_ = addColorInput("inputAmbientColor", RGBA{0.1f, 0.1f, 0.1f, 1.0f});
    shininess_ = addNumberInput("inputObjectShininess", 128);
    specular_ = addNumberInput("inputObjectSpecular", 0.5);
    twoSidesInput_ = addBooleanInput("inputObjectTwoSides", stateBool(state(), "lightTwoSides", false));
    int64_t count = stateInteger(state(), "lightCount", stateInteger(state(), "numberOfLights", 1));
    lightCount_ = static_cast<int>(std::clamp<int64_t>(count, 0, kMaxLights));
    for (int i = 0; i < lightCount_; ++i) {
      const std::string n = std::to_string(i + 1);
      lights_[i].x = addNumberInput("positionX_" + n, -1);
      lights_[i].y = addNumberInput("positionY_" + n, 1);
      lights_[i].z = addNumberInput("positionZ_" + n, 1);
      lights_[i].colour = addColorInput("color_" + n, RGBA{1, 1, 1, 1});
      lights_[i].attenuation = addNumberInput("attenuation_" + n, 0);
      addBooleanInput("castShadows_" + n, false);
      addNumberInput("quality_" + n, 1);
      addColorInput("shadowColor_" + n, RGBA{0, 0, 0, 1});
    }
    separateSpecular_ = stateInteger(state(), "separateSpecular", 1) != 0;
  }

  bool execute(RenderContext& ctx, double time) override {
    if (!canDraw(ctx)) return executeSubpatches(ctx, time);
    glPushAttrib(GL_LIGHTING_BIT | GL_ENABLE_BIT | GL_TRANSFORM_BIT);
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_LIGHTING);
    // Sizes and 3D transformations scale the shapes' normals; lighting needs them unit length.
    glEnable(GL_NORMALIZE);
    const RGBA a = ambient_->colorValue();
    const GLfloat ambient[4] = {a.r, a.g, a.b, a.a};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, twoSidesInput_->booleanValue() ? GL_TRUE : GL_FALSE);
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL,
                  separateSpecular_ ? GL_SEPARATE_SPECULAR_COLOR : GL_SINGLE_COLOR);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);

    // The drawing patches set glColor; it becomes the ambient and diffuse material.
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    const float s = static_cast<float>(std::clamp(specular_->numberValue(), 0.0, 1.0));
    const GLfloat specular[4] = {s, s, s, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS,
                static_cast<float>(std::clamp(shininess_->numberValue(), 0.0, 128.0)));

    const GLfloat none[4] = {0, 0, 0, 1};
    for (int i = 0; i < lightCount_; ++i) {
      const Light& l = lights_[i];
      const GLenum light = GL_LIGHT0 + i;
      const RGBA c = l.colour->colorValue();
      const GLfloat colour[4] = {c.r, c.g, c.b, c.a};
      const GLfloat position[4] = {float(l.x->numberValue()), float(l.y->numberValue()),
                                   float(l.z->numberValue()), 1};
      glEnable(light);
      glLightfv(light, GL_AMBIENT, none);
      glLightfv(light, GL_DIFFUSE, colour);
      glLightfv(light, GL_SPECULAR, colour);
      glLightfv(light, GL_POSITION, position);  // taken through the modelview in force here
      glLightf(light, GL_CONSTANT_ATTENUATION, 1.0f);
      glLightf(light, GL_LINEAR_ATTENUATION, static_cast<float>(std::max(0.0, l.attenuation->numberValue())));
      glLightf(light, GL_QUADRATIC_ATTENUATION, 0.0f);
    }
    const bool ok = executeSubpatches(ctx, time);
    glPopAttrib();
    return ok;
  }

 private:
  struct Light {
    InputPort *x = nullptr, *y = nullptr, *z = nullptr, *colour = nullptr, *attenuation = nullptr;
  };
  InputPort *ambient_, *shininess_, *specular_, *twoSidesInput_;
  Light lights_[kMaxLights];
  int lightCount_ = 1;
  bool separateSpecular_ = true;
};

// Renders its children into an offscreen image (transparent to start with) in the same coordinate
// system, and outputs that image. A width or height of 0 follows the destination's size. While
// "render" is off the last image stays on the output.
class RenderInImagePatch final : public MacroPatch {
 public:
  static constexpr int kMaxExtent = 8192;

  explicit RenderInImagePatch(const PatchDescription& d) : MacroPatch(d) {
    setPatchKind(PatchKind::Environment);
    width_ = addIndexInput("inputWidth", 0);
    height_ = addIndexInput("inputHeight", 0);
    render_ = addBooleanInput("inputRender", true);
    addBooleanInput("inputMipmaps", false);
    addIndexInput("inputTarget", 0);
    output_ = addOutput("outputImage", PortType::Image);
    depth_ = !stateBool(state(), "noDepthBuffer", false);
  }

  bool execute(RenderContext& ctx, double time) override {
    if (!canDraw(ctx)) return executeSubpatches(ctx, time);
    if (!render_->booleanValue()) return true;
    const int outerWidth = ctx.gl->viewportWidth(), outerHeight = ctx.gl->viewportHeight();
    const uint32_t askedWidth = width_->indexValue(), askedHeight = height_->indexValue();
    const int w =
        static_cast<int>(std::min<uint32_t>(askedWidth ? askedWidth : uint32_t(outerWidth), kMaxExtent));
    const int h =
        static_cast<int>(std::min<uint32_t>(askedHeight ? askedHeight : uint32_t(outerHeight), kMaxExtent));
    if (w < 1 || h < 1) return executeSubpatches(ctx, time);
    // A new image whenever the size changes; the same one is drawn into again otherwise.
    if (!image_ || image_->width() != w || image_->height() != h) {
      image_ = gl::RenderedImage::create(w, h, depth_);
      if (!image_) return false;
    }

    GLint previousFramebuffer = 0, previousViewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_VIEWPORT, previousViewport);
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_LIGHTING_BIT |
                 GL_TRANSFORM_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();

    glBindFramebuffer(GL_FRAMEBUFFER, image_->framebuffer());
    glViewport(0, 0, w, h);
    gl::setStandardProjection(w, h);
    ctx.gl->setViewportSize(w, h);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | (depth_ ? GL_DEPTH_BUFFER_BIT : 0));
    const bool ok = executeSubpatches(ctx, time);

    ctx.gl->setViewportSize(outerWidth, outerHeight);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    glViewport(previousViewport[0], previousViewport[1], previousViewport[2], previousViewport[3]);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
    image_->contentsChanged();
    output_->setObject(image_, PortType::Image);
    return ok;
  }

 private:
  InputPort *width_, *height_, *render_;
  OutputPort* output_;
  bool depth_;
  Ref<gl::RenderedImage> image_;
};

// A GLSL program (old dialect: gl_Vertex, gl_ModelViewProjectionMatrix…) in force while the children
// draw. Each uniform of the sources is an input port: a float a number, an int an index, a bool a
// boolean, a sampler an image, and a vector one number per component (name_X, name_Y…), except a
// vec4 the file stores as a single port, which is a colour. A program that does not compile leaves
// the children drawing without it.
class GLSLShaderPatch final : public MacroPatch {
 public:
  explicit GLSLShaderPatch(const PatchDescription& d) : MacroPatch(d) {
    setPatchKind(PatchKind::Environment);
    vertexSource_ = stateString(state(), "vertexShader");
    fragmentSource_ = stateString(state(), "fragmentShader");
    const Dictionary* stored = foundation::as<Dictionary>(state()->objectForKey("customInputPortStates"));
    // Scanned by hand: std::regex recurses once per character and a long source could exhaust the stack.
    std::vector<std::pair<std::string, std::string>> declarations;
    scanUniforms(vertexSource_ + "\n" + fragmentSource_, declarations);
    for (const auto& [type, name] : declarations) {
      const std::string& uniformName = name;  // clang 14 cannot capture a structured binding
      if (std::any_of(uniforms_.begin(), uniforms_.end(),
                      [&](const Uniform& u) { return u.name == uniformName; }))
        continue;
      Uniform u;
      u.name = name;
      if (type == "float") {
        u.kind = Uniform::Kind::Float, u.ports[0] = addNumberInput(name, 0);
      } else if (type == "int") {
        u.kind = Uniform::Kind::Int, u.ports[0] = addIndexInput(name, 0);
      } else if (type == "bool") {
        u.kind = Uniform::Kind::Bool, u.ports[0] = addBooleanInput(name, false);
      } else if (type == "sampler2D" || type == "sampler2DRect") {
        u.kind = Uniform::Kind::Sampler, u.ports[0] = addInput(name, PortType::Image);
      } else if (type == "vec4" && stored && stored->objectForKey(name)) {
        u.kind = Uniform::Kind::Colour, u.ports[0] = addColorInput(name, RGBA{1, 1, 1, 1});
      } else if (type == "vec2" || type == "vec3" || type == "vec4") {
        u.kind = Uniform::Kind::Vector;
        u.components = type[3] - '0';
        static const char* const kSuffix[4] = {"_X", "_Y", "_Z", "_W"};
        for (int c = 0; c < u.components; ++c) u.ports[c] = addNumberInput(name + kSuffix[c], 0);
      } else {
        continue;  // matrices and structures: no port
      }
      uniforms_.push_back(std::move(u));
    }
  }

  // "uniform TYPE NAME;" declarations (arrays and lists of names have no port form and are skipped).
  static void scanUniforms(const std::string& source, std::vector<std::pair<std::string, std::string>>& out) {
    auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    auto skipSpace = [&](size_t i) {
      while (i < source.size() && std::isspace(static_cast<unsigned char>(source[i]))) ++i;
      return i;
    };
    auto word = [&](size_t& i) {
      const size_t start = i;
      while (i < source.size() && isWord(source[i])) ++i;
      return source.substr(start, i - start);
    };
    for (size_t at = source.find("uniform"); at != std::string::npos; at = source.find("uniform", at + 7)) {
      if ((at > 0 && isWord(source[at - 1])) || (at + 7 < source.size() && isWord(source[at + 7]))) continue;
      size_t i = skipSpace(at + 7);
      std::string type = word(i);
      i = skipSpace(i);
      std::string name = word(i);
      i = skipSpace(i);
      if (!type.empty() && !name.empty() && i < source.size() && source[i] == ';')
        out.emplace_back(std::move(type), std::move(name));
    }
  }

  bool execute(RenderContext& ctx, double time) override {
    if (!canDraw(ctx)) return executeSubpatches(ctx, time);
    if (!built_) {
      built_ = true;
      std::string log;
      if (program_.build(vertexSource_, fragmentSource_, &log))
        for (Uniform& u : uniforms_) u.location = program_.uniformLocation(u.name.c_str());
      else
        logEngine("GLSL shader '%s' does not build, its children draw without it: %s", key().c_str(),
                  log.c_str());
    }
    if (!program_.valid()) return executeSubpatches(ctx, time);

    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    program_.use();
    int unit = 1;  // unit 0 stays with the drawing patches' own images
    for (const Uniform& u : uniforms_) {
      if (u.location < 0) continue;
      switch (u.kind) {
        case Uniform::Kind::Float:
          glUniform1f(u.location, float(u.ports[0]->numberValue()));
          break;
        case Uniform::Kind::Int:
          glUniform1i(u.location, int(u.ports[0]->indexValue()));
          break;
        case Uniform::Kind::Bool:
          glUniform1i(u.location, u.ports[0]->booleanValue() ? 1 : 0);
          break;
        case Uniform::Kind::Colour: {
          const RGBA c = u.ports[0]->colorValue();
          glUniform4f(u.location, c.r, c.g, c.b, c.a);
          break;
        }
        case Uniform::Kind::Vector: {
          float v[4] = {0, 0, 0, 0};
          for (int c = 0; c < u.components; ++c) v[c] = float(u.ports[c]->numberValue());
          if (u.components == 2)
            glUniform2fv(u.location, 1, v);
          else if (u.components == 3)
            glUniform3fv(u.location, 1, v);
          else
            glUniform4fv(u.location, 1, v);
          break;
        }
        case Uniform::Kind::Sampler: {
          gl::bindImageToUnit(*ctx.gl, u.ports[0]->imageValue(), unit);
          glUniform1i(u.location, unit++);
          break;
        }
      }
    }
    ctx.gl->enterShader();
    const bool ok = executeSubpatches(ctx, time);
    ctx.gl->leaveShader();
    glUseProgram(static_cast<GLuint>(previous));
    return ok;
  }

 private:
  struct Uniform {
    enum class Kind { Float, Int, Bool, Colour, Vector, Sampler };
    std::string name;
    Kind kind = Kind::Float;
    int components = 1;
    InputPort* ports[4] = {nullptr, nullptr, nullptr, nullptr};
    int location = -1;
  };
  std::string vertexSource_, fragmentSource_;
  std::vector<Uniform> uniforms_;
  gl::ShaderProgram program_;
  bool built_ = false;
};

// Fixed-function fog over the children: linear between a start and an end distance, or exponential
// (squared or not) by a density, distances measured from the eye, which sits 1/tan(30°) in front of
// the plane Z = 0.
class FogPatch final : public MacroPatch {
 public:
  explicit FogPatch(const PatchDescription& d) : MacroPatch(d) {
    setPatchKind(PatchKind::Environment);
    colour_ = addColorInput("inputColor", RGBA{0.5f, 0.5f, 0.5f, 1.0f});
    type_ = addIndexInput("inputType", 2);
    density_ = addNumberInput("inputDensity", 1);
    start_ = addNumberInput("inputStart", 0);
    end_ = addNumberInput("inputEnd", 1);
    quality_ = addIndexInput("inputQuality", 1);
    addIndexInput("inputMode", 0);
  }

  bool execute(RenderContext& ctx, double time) override {
    if (!canDraw(ctx)) return executeSubpatches(ctx, time);
    glPushAttrib(GL_FOG_BIT | GL_ENABLE_BIT | GL_HINT_BIT);
    static const GLint kModes[3] = {GL_LINEAR, GL_EXP, GL_EXP2};
    const uint32_t type = type_->indexValue();
    glFogi(GL_FOG_MODE, kModes[type < 3 ? type : 2]);
    const RGBA c = colour_->colorValue();
    const GLfloat colour[4] = {c.r, c.g, c.b, c.a};
    glFogfv(GL_FOG_COLOR, colour);
    glFogf(GL_FOG_DENSITY, static_cast<float>(std::max(0.0, density_->numberValue())));
    glFogf(GL_FOG_START, static_cast<float>(start_->numberValue()));
    glFogf(GL_FOG_END, static_cast<float>(end_->numberValue()));
    glHint(GL_FOG_HINT, quality_->indexValue() ? GL_NICEST : GL_FASTEST);
    glEnable(GL_FOG);
    const bool ok = executeSubpatches(ctx, time);
    glPopAttrib();
    return ok;
  }

 private:
  InputPort *colour_, *type_, *density_, *start_, *end_, *quality_;
};

}  // namespace

void registerEnvironmentPatches(PatchRegistry& r) {
  r.registerClass("QCCamera", &makePatch<CameraPatch>);
  r.registerClass("QCTrackBall", &makePatch<TrackBallPatch>);
  r.registerClass("QCLighting", &makePatch<LightingPatch>);
  r.registerClass("QCRenderInImage", &makePatch<RenderInImagePatch>);
  r.registerClass("QCGLSLShader", &makePatch<GLSLShaderPatch>);
  r.registerClass("QCFog", &makePatch<FogPatch>);
}

}  // namespace vp::engine
