// Drops onto the content view: which drags are accepted and what reaches the controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/class_runtime.h"
#include "host/sim/sim_host.h"
#include "runner/views/RunnerView.h"

namespace vp::runner {
namespace {

using foundation::Ref;

struct ControllerStandIn final : FileDropReceiver {
  std::vector<std::vector<std::string>> drops;
  std::vector<const foundation::Array*> arrays;

  void droppedFiles(foundation::Array* array) override {
    std::vector<std::string> paths;
    for (const auto& p : *array) paths.push_back(foundation::stringValue(p.get()));
    drops.push_back(paths);
    arrays.push_back(array);
  }
};

class RunnerViewDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = RunnerView::create();
    view_->setController(&controller_);
  }
  ControllerStandIn controller_;
  Ref<RunnerView> view_;
};

TEST_F(RunnerViewDrop, EntryAcceptsACopyOnlyWhenTheGenericOperationIsOffered) {
  struct Case {
    uint32_t mask;
    uint32_t answer;
  };
  const Case cases[] = {{host::kDragOperationCopy, host::kDragOperationNone},
                        {host::kDragOperationNone, host::kDragOperationNone},
                        {host::kDragOperationMove | host::kDragOperationLink, host::kDragOperationNone},
                        {host::kDragOperationGeneric, host::kDragOperationCopy},
                        {host::kDragOperationGeneric | host::kDragOperationMove, host::kDragOperationCopy},
                        {host::kDragOperationEvery, host::kDragOperationCopy}};
  for (const auto& c : cases) {
    host::DraggingInfo info(c.mask, {}, {"/tmp/a"});
    EXPECT_EQ(view_->draggingEntered(info), c.answer) << c.mask;
  }
}

TEST_F(RunnerViewDrop, FileNamesReachTheControllerOnlyWhenThereAreAny) {
  host::DraggingInfo two(host::kDragOperationGeneric, {}, {"/home/u/b.png", "/home/u/a file.txt"});
  EXPECT_TRUE(view_->prepareForDragOperation(two));
  EXPECT_TRUE(view_->performDragOperation(two));
  host::DraggingInfo none(host::kDragOperationGeneric, {}, {});
  EXPECT_TRUE(view_->performDragOperation(none));

  ASSERT_EQ(controller_.drops.size(), 1u);
  EXPECT_EQ(controller_.drops[0], (std::vector<std::string>{"/home/u/b.png", "/home/u/a file.txt"}));
}

TEST_F(RunnerViewDrop, ADropWithoutAControllerIsStillASuccess) {
  view_->setController(nullptr);
  host::DraggingInfo one(host::kDragOperationGeneric, {}, {"/tmp/x"});
  EXPECT_TRUE(view_->performDragOperation(one));
  EXPECT_TRUE(controller_.drops.empty());
}

// Through the window system: a drag offering only copy is refused at entry and never dropped.
TEST_F(RunnerViewDrop, DropsRoutedByTheWindowSystem) {
  host::sim::SimHost host;
  auto window = foundation::make<RunnerWindow>(foundation::Rect{{0, 0}, {200, 200}}, host::kTitledWindowMask);
  window->setContentView(view_);
  window->makeKeyAndOrderFront(nullptr);
  EXPECT_TRUE(host.drop(*window, {"/srv/one.mov", "/srv/two.mov"}, host::kDragOperationGeneric));
  EXPECT_FALSE(host.drop(*window, {"/srv/three.mov"}, host::kDragOperationCopy));
  ASSERT_EQ(controller_.drops.size(), 1u);
  EXPECT_EQ(controller_.drops[0], (std::vector<std::string>{"/srv/one.mov", "/srv/two.mov"}));
}

}  // namespace
}  // namespace vp::runner
