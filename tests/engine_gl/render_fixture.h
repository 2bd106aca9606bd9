// Renders a composition written with composition_builder.h off screen and reads the last frame back,
// with hooks to set published inputs first and read published outputs after.
#pragma once

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "composition_builder.h"
#include "engine/engine.h"
#include "gl_fixture.h"

namespace vp::engine::gl::testing {

struct RenderOptions {
  int frames = 1;
  double startTime = 0;
  double frameInterval = 1.0 / 60;
  std::function<void(QCRenderer&)> before = {};  // after the renderer is made, before the first frame
  std::function<void(QCRenderer&)> after = {};   // after the last frame
  std::function<void(QCRenderer&, int)> beforeFrame = {};  // before each frame, with its number from 0
};

class CompositionRenderTest : public GLTest {
 protected:
  static void SetUpTestSuite() {
    GLTest::SetUpTestSuite();
    registerRuntimeClasses();
  }

  RgbaImage render(const std::string& xml, int w, int h, const RenderOptions& options = {}) {
    makeTarget(w, h);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    foundation::Ref<foundation::Data> data = foundation::Data::with(xml.data(), xml.size());
    foundation::Ref<QCComposition> composition = QCComposition::compositionWithData(data.get());
    EXPECT_TRUE(composition) << xml;
    if (!composition) return {};
    EXPECT_EQ(composition->unknownClassNames()->count(), 0u);
    foundation::Ref<QCRenderer> renderer =
        QCRenderer::rendererWithContext(context_->nativeHandle(), nullptr, nullptr, composition.get());
    EXPECT_TRUE(renderer);
    if (!renderer) return {};
    renderer->setViewportSize(w, h);
    if (options.before) options.before(*renderer);
    double time = options.startTime;
    for (int i = 0; i < options.frames; ++i) {
      target_->bind();
      if (options.beforeFrame) options.beforeFrame(*renderer, i);
      EXPECT_TRUE(renderer->renderAtTime(time, nullptr));
      time += options.frameInterval;
    }
    RgbaImage image = readBack();
    if (options.after) options.after(*renderer);
    renderer = nullptr;  // frees its GL objects while the context is current
    return image;
  }
};

inline Node clearNode(double r, double g, double b, double a = 1.0) {
  return {"QCClear", "Clear_1", {{"inputColor", colour(r, g, b, a)}}};
}

}  // namespace vp::engine::gl::testing
