// The "WaitForTelvira" layout.
#include "filmdb/locator.h"

namespace filmdb {

// Registers a factory whose single object is a window with a content view holding one progress
// indicator, which is the shape LoadWaitWindow looks for: first object, window, content view, then
// an indicator subview.
void RegisterWaitForTelviraNib() {
  kv::panels::RegisterNib(kWaitForTelviraNib, [] {
    auto dial = std::make_shared<kv::panels::View>();
    dial->kind = kv::panels::View::Kind::kProgressIndicator;
    dial->name = "dial";
    auto content = std::make_shared<kv::panels::View>();
    content->name = "content";
    content->subviews.push_back(dial);
    auto window = std::make_shared<kv::panels::Window>();
    window->title = "Locating Telvira";
    window->content_view = content;
    return std::vector<kv::panels::NibObject>{{.window = window, .view = nullptr}};
  });
}

}  // namespace filmdb
