// The commands that work on the script text: find forwards and backwards,
// snippets from the plug-in's strings, opening a text file into the script,
// and the line-ending conversion every text entering the editor goes
// through. Positions are byte offsets into the UTF-8 text.
#include <cstring>
#include <string>

#include "effecteditor/effecteditor.h"
#include "host/QVPlugin.h"

char gFindString[256] = {};

namespace {

constexpr int32_t kFindStringMax = 255;

// The text with every break replaced by the ending.
std::string WithEndings(std::string_view text, std::string_view ending) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      const char pair = c == '\r' ? '\n' : '\r';
      i += (i + 1 < text.size() && text[i + 1] == pair) ? 2 : 1;
      out += ending;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// The first occurrence of the find string at or after `from`, or -1.
int64_t SearchFrom(const char* text, int64_t length, int64_t from) {
  if (from > length) return -1;
  const int32_t at = QVStringSearch(text + from, gFindString, 0, nullptr);
  return at > 0 ? from + at - 1 : -1;
}

}  // namespace

char* ConvertLineEndings(const char* text) {
  if (text == nullptr) return nullptr;
  const char* ending = QVStringGetLineEnding();
  const std::string converted = WithEndings(text, ending == nullptr ? "\n" : ending);
  // Room for every break to grow into a two-byte ending, as callers expect.
  const std::size_t room = std::max(2 * std::strlen(text) + 1, converted.size() + 1);
  if (room > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  return QVStringCreate(static_cast<int32_t>(room), converted.c_str());
}

void SetScriptText(const char* text, QVView* view) {
  QVView* textView = GetTextView(view);
  QVRef<char> converted(ConvertLineEndings(text));
  if (textView == nullptr || !converted) return;
  QVTextViewInsert(textView, converted.get());
  QVTextViewSetSelection(textView, 0, 0);
  QVTextViewScrollToSelection(textView, 0);
}

void FindInScript(QVView* view, bool forward) {
  if (gFindString[0] == '\0') return;
  QVView* textView = GetTextView(view);
  if (textView == nullptr) return;
  QVRef<char> text(CopyScriptText(view));
  if (!text) return;
  int32_t start = 0;
  QVTextViewGetSelection(textView, &start, nullptr);
  const auto length = static_cast<int64_t>(std::strlen(text.get()));
  int64_t match = -1;
  if (forward) {
    // A match beginning after the caret; none when the caret ends the text.
    match = SearchFrom(text.get(), length, int64_t{start} + 1);
  } else {
    for (int64_t at = SearchFrom(text.get(), length, 0); at >= 0 && at < start;
         at = SearchFrom(text.get(), length, at + 1)) {
      match = at;
    }
  }
  if (match < 0) {
    QVBeep();
    return;
  }
  const auto found = static_cast<int32_t>(match);
  QVTextViewSetSelection(textView, found, found + static_cast<int32_t>(std::strlen(gFindString)));
  QVTextViewScrollToSelection(textView, -1);
}

void RunFindDialog(QVView* view) {
  QVRef<char> current(QVStringCreate(0, gFindString));
  QVRef<QVDictInt> values(QVDictCreate(0));
  if (!current || !values) return;
  char* s = current.get();
  if (QVDictSetValue(values.get(), &s, kQVTypeString, "findString") != kQVNoErr) return;
  if (QVDialogRunResource(gFile, kDialogFind, nullptr, 0, 1, values.get()) != kQVNoErr) return;
  QVRef<char> found;
  if (QVDictGetValue(values.get(), found.out(), kQVTypeString, "findString") != kQVNoErr) return;
  QVStringCopyToBuffer(found.get(), gFindString, kFindStringMax);
  FindInScript(view, true);
}

bool FindDelimiterPair(const char* text, char a, char b, int32_t* first, int32_t* second) {
  int64_t open = -1;
  int64_t close = -1;
  for (int64_t i = 0; text != nullptr && text[i] != '\0' && (open < 0 || close < 0); ++i) {
    const char c = text[i];
    if (c == a && open < 0) {
      open = i;
    } else if (c == b && close < 0) {
      close = i;
    }
  }
  // A closing mark before the opening one is no pair: selecting between
  // them would select backwards.
  if (open < 0 || close < 0 || close < open || close > INT32_MAX) return false;
  *first = static_cast<int32_t>(open);
  *second = static_cast<int32_t>(close);
  return true;
}

void InsertSnippet(QVView* view, int32_t stringId) {
  QVView* textView = GetTextView(view);
  if (textView == nullptr) return;
  QVViewShow(textView, 1);
  if (gFile == nullptr) return;
  const char* ending = QVStringGetLineEnding();
  QVRef<char> snippet(QVResourceGetString(stringId, gFile));
  if (!snippet || ending == nullptr) return;
  const std::size_t length = std::strlen(snippet.get());
  if (QVMemoryPtrSetSize(snippet.get(), 2 * length + 1) != kQVNoErr) return;
  std::string text;
  for (const char* p = snippet.get(); *p != '\0'; ++p) {
    if (*p == '%') {
      text += '"';
    } else if (*p == '$') {
      text += ending;
    } else {
      text += *p;
    }
  }
  int32_t start = 0;
  QVTextViewGetSelection(textView, &start, nullptr);
  if (QVTextViewInsert(textView, text.c_str()) != kQVNoErr) return;
  int32_t first = 0;
  int32_t second = 0;
  if (FindDelimiterPair(text.c_str(), '(', ')', &first, &second) ||
      FindDelimiterPair(text.c_str(), '"', '"', &first, &second)) {
    QVTextViewSetSelection(textView, start + first + 1, start + second);
    QVTextViewScrollToSelection(textView, -1);
  }
}

void OpenScriptText(QVView* view) {
  QVView* textView = GetTextView(view);
  if (textView == nullptr) return;
  QVViewShow(textView, 1);
  QVRef<char> norvo(QVResourceGetString(kStrTextNorvoExt, gFile));
  QVRef<char> win(QVResourceGetString(kStrTextWinExt, gFile));
  QVRef<QVDictInt> types(QVDictCreate(0));
  if (!norvo || !win || !types) return;
  if (QVDictBuild(types.get(), "text", 0, -23, "name", kStrTextFiles, -14, gFile, "NorvoExt", 0,
                  -23, norvo.get(), 0, kQVTypeFlag, 0, "WinExt", 0, -23, win.get(), 0, kQVTypeFlag,
                  0, 0, 0) != kQVNoErr) {
    return;
  }
  QVFileSpec spec{};
  if (QVFileDialogOpen(&spec, types.get(), 0, 0, 0) == 0) return;
  QVRef<QVFileRec> file;
  if (QVFileRecFromFileSpec(&spec, nullptr, 0, file.out()) != kQVNoErr) return;
  if (QVFileRecOpen(file.get(), 1) != kQVNoErr) return;
  // Sizes are counted in 64 bits and a script has a limit, so a huge file
  // can neither wrap the count nor overrun the block it is read into.
  const int64_t size = QVFileRecGetSize(file.get());
  if (size < 0 || size > kMaxScriptFileBytes) {
    QVBeep();
    QVFileRecClose(file.get(), 1);
    return;
  }
  QVRef<char> block(static_cast<char*>(
      QVMemoryPtrCreate(static_cast<std::size_t>(2 * size + 1), nullptr, 1, 0, -1)));
  if (block) {
    auto count = static_cast<int32_t>(size);
    if (QVFileRecRead(file.get(), block.get(), &count) == kQVNoErr && count >= 0 && count <= size) {
      block.get()[count] = '\0';
      SetScriptText(block.get(), view);
    }
  }
  QVFileRecClose(file.get(), 1);
}
