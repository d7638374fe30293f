#pragma once
// A canvas with a rounded background and one text item: the body of labels
// and buttons. GUI thread only.
#include "ui/widget.h"
#include "ui/node.h"
#include "ui/shape.h"

namespace quenby::ui::internal {

class TextNode : public Node {
 public:
  using Node::Node;
  void Create(const std::string& path);
  void Apply() override;
  void OnConfigure(int w, int h) override;
  void Recolor() override;
  std::string ChildBg() const override;

  // Colours of the current state (hover, disabled...).
  virtual std::string FillColor() const;
  virtual std::string TextColor() const;
  virtual int PadX() const;
  virtual int PadY() const;
  void Layout();
  virtual std::string TkClass() const = 0;
  int textX = -1, textY = -1;
  std::string textAnchor;

  Shape shape;
  std::string textItem;
  int textW = 0, textH = 0;
  int reqW = -1, reqH = -1;
  std::string lastBg;
  bool hovered = false;
};

template <class N>
std::shared_ptr<N> MakeTextWidget(const char* kind, const Widget& master, const Options& options) {
  auto parent = master.node();
  if (!parent) throw Error("empty master");
  parent->RequireAlive();
  auto node = std::make_shared<N>(kind, parent);
  for (const auto& [k, v] : options) node->SetOption(k, v);
  node->Create(NewChildPath(parent->path));
  node->Init();
  node->Apply();
  return node;
}

}  // namespace quenby::ui::internal
