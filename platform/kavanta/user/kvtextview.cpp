// Text views: UTF-8 text with a selection and a modified mark, every
// position a byte offset; and drawing text, which the headless host logs.
#include <cstring>

#include "host/QVText.h"
#include "platform/core/kvcore.h"
#include "platform/kavanta/user/kvviews_private.h"

namespace kvh {
namespace {

ViewBlock* AsTextView(const void* p) {
  ViewBlock* v = AsViewBlock(p);
  return (v != nullptr && v->text_view) ? v : nullptr;
}

QVView* TextViewCreate(QVView* parent, const char* name, const QVRect* rect, const QVRect*, int32_t,
                       uint32_t flags) {
  return Guarded("QVTextViewCreate", [&]() -> QVView* {
    ViewBlock* v = AddChildView(AsViewBlock(parent), Kind::kView, -1);
    if (v == nullptr) return nullptr;
    v->text_view = true;
    if (name != nullptr) v->name = name;
    if (rect != nullptr) v->rect = *rect;
    v->flags = flags;
    return reinterpret_cast<QVView*>(v);
  });
}

int32_t TextViewGetLength(QVView* view) {
  return Guarded("QVTextViewGetLength", [&] {
    ViewBlock* v = AsTextView(view);
    return v == nullptr ? int32_t{0} : static_cast<int32_t>(v->text.size());
  });
}

// The whole text (-2) as a block of its length; an empty text is a block of
// no bytes, so "no block" always means a failure.
void* TextViewGetText(QVView* view, int32_t which) {
  return Guarded("QVTextViewGetText", [&]() -> void* {
    ViewBlock* v = AsTextView(view);
    if (v == nullptr || which != -2) return nullptr;
    void* block = QVMemoryPtrCreate(v->text.size(), nullptr, 0, 0, -1);
    if (block != nullptr && !v->text.empty()) std::memcpy(block, v->text.data(), v->text.size());
    return block;
  });
}

int32_t TextViewInsert(QVView* view, const char* text) {
  return Guarded("QVTextViewInsert", [&] {
    ViewBlock* v = AsTextView(view);
    if (v == nullptr || text == nullptr) return int32_t{kQVErrBadArgument};
    const std::size_t n = std::strlen(text);
    if (v->text.size() - static_cast<std::size_t>(v->sel_end - v->sel_start) + n > INT32_MAX) {
      return int32_t{kQVErrMemory};
    }
    v->text.replace(static_cast<std::size_t>(v->sel_start),
                    static_cast<std::size_t>(v->sel_end - v->sel_start), text, n);
    v->sel_start += static_cast<int32_t>(n);
    v->sel_end = v->sel_start;
    v->modified = true;
    return int32_t{kQVNoErr};
  });
}

int32_t TextViewSetSelection(QVView* view, int32_t start, int32_t end) {
  return Guarded("QVTextViewSetSelection", [&] {
    ViewBlock* v = AsTextView(view);
    if (v == nullptr || start < 0 || start > end ||
        static_cast<std::size_t>(end) > v->text.size()) {
      return int32_t{kQVErrBadArgument};
    }
    v->sel_start = start;
    v->sel_end = end;
    return int32_t{kQVNoErr};
  });
}

int32_t TextViewGetSelection(QVView* view, int32_t* start, int32_t* end) {
  return Guarded("QVTextViewGetSelection", [&] {
    ViewBlock* v = AsTextView(view);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    if (start != nullptr) *start = v->sel_start;
    if (end != nullptr) *end = v->sel_end;
    return int32_t{kQVNoErr};
  });
}

int32_t TextViewScrollToSelection(QVView* view, int32_t where) {
  return Guarded("QVTextViewScrollToSelection", [&] {
    ViewBlock* v = AsTextView(view);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    LogUi(DescribeView(*v) + ": " + v->name + " scrolled to " + std::to_string(v->sel_start) +
          ".." + std::to_string(v->sel_end) + (where == -1 ? " (centred)" : ""));
    return int32_t{kQVNoErr};
  });
}

int32_t TextViewSetModified(QVView* view, int32_t modified) {
  return Guarded("QVTextViewSetModified", [&] {
    ViewBlock* v = AsTextView(view);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    v->modified = modified != 0;
    return int32_t{kQVNoErr};
  });
}

int32_t TextViewSetStyle(QVView* view, int32_t style, int32_t) {
  return Guarded("QVTextViewSetStyle", [&] {
    ViewBlock* v = AsTextView(view);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    v->text_style = style;
    return int32_t{kQVNoErr};
  });
}

int32_t TextDrawInRect(const char* text, const QVRect* rect, int32_t, void*) {
  return Guarded("QVTextDrawInRect", [&] {
    if (text == nullptr || rect == nullptr) return int32_t{kQVErrBadArgument};
    LogUi(std::string("text drawn: ") + text);
    return int32_t{kQVNoErr};
  });
}

}  // namespace

extern const QVTextSuite kTextSuite = {
    .structSize = sizeof(QVTextSuite),
    // A multi-line text view; lent like every view.
    .TextViewCreate = TextViewCreate,
    // In bytes.
    .TextViewGetLength = TextViewGetLength,
    // -2: the whole text as a new block without terminator.
    .TextViewGetText = TextViewGetText,
    // Replaces the selection; the caret after it; marks the text modified.
    .TextViewInsert = TextViewInsert,
    // 47, nothing changed, for a range that is not inside the text.
    .TextViewSetSelection = TextViewSetSelection,
    // Either output may be none.
    .TextViewGetSelection = TextViewGetSelection,
    // Logged.
    .TextViewScrollToSelection = TextViewScrollToSelection,
    // The modified mark.
    .TextViewSetModified = TextViewSetModified,
    // Recorded.
    .TextViewSetStyle = TextViewSetStyle,
    // Logged.
    .TextDrawInRect = TextDrawInRect,
};

}  // namespace kvh
