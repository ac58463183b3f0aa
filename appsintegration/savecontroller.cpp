// The save panels' controller (savecontroller.h).
#include "appsintegration/savecontroller.h"

#include "appsintegration/quenlow_private.h"
#include "platform/panels/layouts.h"

namespace {

// The keys that Bind and validateValue use to choose between the in and out handle timecodes;
// validateValue passes a value under any other key through unchanged.
constexpr const char* kInKey = "inHandleTC";
constexpr const char* kOutKey = "outHandleTC";
// The render choice's items, in the layout's order: the base movie to the scratch folder, or a
// full render beside the project.
constexpr int32_t kRenderChoiceBase = 0;
constexpr int32_t kRenderChoiceFull = 1;

// A missing checkbox counts as off, so every action below treats an absent outlet as unchecked.
bool On(const std::shared_ptr<kv::panels::View>& checkbox) {
  return checkbox && checkbox->state != 0;
}

void Enable(const std::shared_ptr<kv::panels::View>& control, bool on) {
  if (control) control->enabled = on;
}

// The control of that name in any of the layout's top-level views, as a shared outlet.
std::shared_ptr<kv::panels::View> Outlet(const std::vector<kv::panels::NibObject>& objects,
                                         const char* name) {
  // Each top-level view is checked itself before its subtree, and the first match in layout order
  // wins.
  for (const kv::panels::NibObject& o : objects) {
    if (!o.view) continue;
    if (o.view->name == name) return o.view;
    if (kv::panels::View* found = kv::panels::FindControlIn(o.view, name)) {
      // Outlets share ownership with the view tree that holds them.
      return std::shared_ptr<kv::panels::View>(o.view, found);
    }
  }
  // No view has that name: the outlet stays null, and every later use checks for that.
  return nullptr;
}

}  // namespace

// LoadPanels calls this before LoadNib, so the handle fields the layout creates get this click
// handler.
void ZAITimecodeField::Register() {
  kv::panels::RegisterViewClass("ZAITimecodeField",
                                [](kv::panels::View& field) { field.mouse_down = mouseDown; });
}

void ZAITimecodeField::mouseDown(const std::shared_ptr<kv::panels::View>& window,
                                 kv::panels::View& field, int32_t at) {
  kv::panels::MakeFirstResponder(window, field);
  kv::panels::TextFieldMouseDown(window, field, at);
  // Selecting comes last, so the caret placed by the text field's own click handling is replaced
  // by a selection of the whole text.
  kv::panels::SelectText(field);
}

bool ZAISaveController::LoadPanels() {
  // The layout is registered only once; later loads reuse it.
  if (!kv::panels::HasNib(kPanelsLayout)) kv::panels::RegisterExportPanelsLayout();
  // The layout names the class for its handle fields.
  ZAITimecodeField::Register();
  const std::optional<std::vector<kv::panels::NibObject>> objects =
      kv::panels::LoadNib(kPanelsLayout);
  // On failure no outlet is set and awakeFromNib does not run.
  if (!objects) return false;
  _newAudioWFEProjectOptionsView = Outlet(*objects, "_newAudioWFEProjectOptionsView");
  _onlyUseReferencedMedia = Outlet(*objects, "_onlyUseReferencedMedia");
  _inHandle = Outlet(*objects, "_inHandle");
  _outHandle = Outlet(*objects, "_outHandle");
  _newAudioWFESaveProject = Outlet(*objects, "_newAudioWFESaveProject");
  _finalMixOptions = Outlet(*objects, "_finalMixOptions");
  _finalIncludeBaseMovie = Outlet(*objects, "_finalIncludeBaseMovie");
  _finalRenderFull = Outlet(*objects, "_finalRenderFull");
  _finalRenderChoice = Outlet(*objects, "_finalRenderChoice");
  _newPELLProjectOptionsView = Outlet(*objects, "_newPELLProjectOptionsView");
  if (_finalIncludeBaseMovie) {
    _finalIncludeBaseMovie->action = [this](kv::panels::View&) { includeBaseMovieAction(); };
  }
  if (_finalRenderFull) {
    _finalRenderFull->action = [this](kv::panels::View&) { renderFullAction(); };
  }
  if (_finalRenderChoice) {
    _finalRenderChoice->action = [this](kv::panels::View&) { renderChoiceAction(); };
  }
  if (_onlyUseReferencedMedia) {
    _onlyUseReferencedMedia->action = [this](kv::panels::View&) { useReferencedMediaAction(); };
  }
  // Runs after the outlets are connected, so the first enable states follow the check boxes as the
  // layout set them.
  awakeFromNib();
  return true;
}

void ZAISaveController::awakeFromNib() {
  // The render choice is enabled only while "include base movie" is checked; then the choice is
  // set from the "render full" box, so at load time the box decides.
  includeBaseMovieAction();
  renderFullAction();
  // The handle fields start disabled whatever the referenced-media box shows, until
  // useReferencedMediaAction runs.
  Enable(_inHandle, false);
  Enable(_outHandle, false);
  _inFormatter = std::make_unique<NUVTimecodeFieldFormatter>();
  _outFormatter = std::make_unique<NUVTimecodeFieldFormatter>();
  // Same values as the member defaults, until setupHandleTCFieldWithFramerate replaces them.
  _framerate = 30.0;
  _interpFramerate = 30.0;
  _timecodeFormat = 1;
}

void ZAISaveController::includeBaseMovieAction() {
  Enable(_finalRenderChoice, On(_finalIncludeBaseMovie));
}

void ZAISaveController::renderChoiceAction() {
  if (_finalRenderChoice && _finalRenderFull) {
    // Item 1 (full) checks the box; any other item unchecks it.
    _finalRenderFull->state = _finalRenderChoice->selected == kRenderChoiceFull ? 1 : 0;
  }
}

void ZAISaveController::renderFullAction() {
  if (_finalRenderChoice) {
    // A checked box selects item 1, an unchecked one item 0.
    _finalRenderChoice->selected = On(_finalRenderFull) ? kRenderChoiceFull : kRenderChoiceBase;
  }
}

void ZAISaveController::useReferencedMediaAction() {
  Enable(_inHandle, On(_onlyUseReferencedMedia));
  Enable(_outHandle, On(_onlyUseReferencedMedia));
}

void ZAISaveController::Bind(const std::shared_ptr<kv::panels::View>& field, const char* key) {
  if (!field) return;
  const std::string k = key;
  // Any key other than "inHandleTC" selects the out handle.
  const std::shared_ptr<NUVTimecode>& held = k == kInKey ? _inHandleTC : _outHandleTC;
  if (held) field->text = held->description();
  field->binding = [this, k](kv::panels::View& view, const std::string& text) {
    TimecodeObjectValue value = text;
    validateValue(&value, k);
    const auto* timecode = std::get_if<std::shared_ptr<NUVTimecode>>(&value);
    // The field's text is set again only when validateValue produced a timecode; otherwise the
    // held timecode stays.
    if (timecode == nullptr || !*timecode) return;
    (k == kInKey ? _inHandleTC : _outHandleTC) = *timecode;
    view.text = (*timecode)->description();
  };
}

void ZAISaveController::setupHandleTCFieldWithFramerate(double framerate, double interpFramerate,
                                                        int32_t timecodeFormat) {
  // Observers hear "will" for all three keys, then "did" for all three, around one change of the
  // rates.
  for (const char* key : {"framerate", "interpFramerate", "timecodeFormat"}) {
    if (observer) observer(key, true);
  }
  _framerate = framerate;
  _interpFramerate = interpFramerate;
  _timecodeFormat = timecodeFormat;
  for (const char* key : {"framerate", "interpFramerate", "timecodeFormat"}) {
    if (observer) observer(key, false);
  }
  // Both handles default to ten seconds.
  if (!_inHandleTC) {
    // Only when no timecode is held yet, so one given through setInHandleTC before this call is
    // kept; 0:00:10:00 at the new rates.
    _inHandleTC = NUVTimecode::timecodeWithHours(0, 0, 10, 0, _framerate, _interpFramerate, 0,
                                                 _timecodeFormat);
  }
  if (!_outHandleTC) {
    _outHandleTC = NUVTimecode::timecodeWithHours(0, 0, 10, 0, _framerate, _interpFramerate, 0,
                                                  _timecodeFormat);
  }
  // Bound after the timecodes exist, so each field shows its handle's text.
  Bind(_outHandle, kOutKey);
  Bind(_inHandle, kInKey);
  // The save-project box is checked and enabled again on each setup.
  if (_newAudioWFESaveProject) {
    _newAudioWFESaveProject->state = 1;
    _newAudioWFESaveProject->enabled = true;
  }
}

void ZAISaveController::cleanUpTCStuff() {
  // Read through the run's controller, which is this one while a command runs.
  ZAISaveController* self = gSaveController != nullptr ? gSaveController : this;
  // The frame count is rounded to nearest, then cut to a whole number; a missing timecode counts
  // as 0, and 10 seconds at 30 fps gives 300.
  const auto frames = [](const std::shared_ptr<NUVTimecode>& t) {
    return t ? static_cast<double>(
                   static_cast<int32_t>(t->interpolatedFramecount(NUVTimecode::kRoundNearest)))
             : 0.0;
  };
  self->_inHandleFramecount = frames(self->_inHandleTC);
  self->_outHandleFramecount = frames(self->_outHandleTC);
  // An out handle of 0 becomes 1; the in handle may stay 0.
  if (self->_outHandleFramecount == 0.0) self->_outHandleFramecount = 1.0;
  // The bindings are removed before the timecodes are dropped, so later edits in the fields no
  // longer reach them.
  if (self->_inHandle) self->_inHandle->binding = nullptr;
  if (self->_outHandle) self->_outHandle->binding = nullptr;
  self->_inHandleTC.reset();
  self->_outHandleTC.reset();
}

bool ZAISaveController::validateValue(TimecodeObjectValue* value, const std::string& key) {
  if (value == nullptr || (key != kInKey && key != kOutKey)) return true;
  const auto* text = std::get_if<std::string>(value);
  // A value that is not text, such as a timecode already, passes unchanged.
  if (text == nullptr) return true;
  const std::shared_ptr<NUVTimecode>& held = key == kInKey ? _inHandleTC : _outHandleTC;
  std::shared_ptr<NUVTimecode> result;
  // The copy keeps the held timecode's rates and format, and the text is read in that format; a
  // failed read drops the copy.
  if (held) {
    result = NUVTimecode::timecodeWithTimecode(*held);
    if (!result->interpolate(*text, result->format())) result.reset();
  } else {
    result = NUVTimecode::timecodeWithString(*text, _framerate, _interpFramerate, _timecodeFormat);
  }
  // The value stays as text, so Bind's handler finds no timecode and keeps the held one.
  if (!result) {
    QVCoreDebugTextLine(0, "validateValue has nil timecode. That's bad. Very bad.");
    return true;
  }
  *value = result;
  return true;
}
