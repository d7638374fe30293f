#pragma once
// Frame internals, shared with the kinds built on frames. GUI thread only.
#include "ui/widget.h"
#include "ui/node.h"
#include "ui/shape.h"

namespace quenby::ui::internal {

class FrameNode : public Node {
 public:
  FrameNode(const std::string& kind, const std::shared_ptr<Node>& parent);
  void Create(const std::string& path);
  std::string ChildBg() const override;
  void Apply() override;
  void OnConfigure(int w, int h) override;
  void Draw();

  Shape shape;
  int reqW = -1, reqH = -1;
  std::string lastBg, lastChildBg;
};

std::shared_ptr<FrameNode> MakeFrame(const Widget& master, const Options& options);

}  // namespace quenby::ui::internal
