// The owner of the save panels' accessory views (the layout "ZAIExportPanels"): their check
// boxes and the two handle fields of the audio file project panel, whose values are timecodes.
// One controller per command run; its handle timecodes exist only between
// setupHandleTCFieldWithFramerate and cleanUpTCStuff, its handle frame counts for the rest of
// the run.
#ifndef KAVANTA_APPSINTEGRATION_SAVECONTROLLER_H
#define KAVANTA_APPSINTEGRATION_SAVECONTROLLER_H

#include <functional>
#include <memory>
#include <string>

#include "appsintegration/timecodefields.h"
#include "platform/movies/nuvtimecode.h"
#include "platform/panels/kvpanels.h"

// The text field class of the handle fields: a click selects the whole timecode, so that what
// the user types next replaces it.
class ZAITimecodeField {
 public:
  // Makes the views of that class, in layouts loaded from now on, answer clicks as it does.
  static void Register();
  // Takes the keys of its window, lets the text field class place the click, then selects the
  // whole text.
  static void mouseDown(const std::shared_ptr<kv::panels::View>& window, kv::panels::View& field,
                        int32_t at);
};

class ZAISaveController {
 public:
  ZAISaveController() = default;
  // Loads the layout with this controller as owner and connects its outlets by name; false
  // when the layout is missing (the outlets stay empty and every use of them is skipped).
  bool LoadPanels();
  void awakeFromNib();
  void includeBaseMovieAction();
  // The render choice and the "render full" box say one thing: each follows the other as the
  // user sets it, so that whichever the user set is the render the command makes.
  void renderChoiceAction();
  void renderFullAction();
  void useReferencedMediaAction();
  void setupHandleTCFieldWithFramerate(double framerate, double interpFramerate,
                                       int32_t timecodeFormat);
  void cleanUpTCStuff();
  // For "inHandleTC" and "outHandleTC": text is read into a timecode (a copy of the one held,
  // in its own format, or a new one at the controller's rates); anything else passes unchanged.
  // Answers true always; an unreadable text leaves the value as it was, with a log line.
  bool validateValue(TimecodeObjectValue* value, const std::string& key);

  double framerate() const { return _framerate; }
  double interpFramerate() const { return _interpFramerate; }
  int32_t timecodeFormat() const { return _timecodeFormat; }
  const std::shared_ptr<NUVTimecode>& inHandleTC() const { return _inHandleTC; }
  const std::shared_ptr<NUVTimecode>& outHandleTC() const { return _outHandleTC; }
  void setInHandleTC(std::shared_ptr<NUVTimecode> t) { _inHandleTC = std::move(t); }
  void setOutHandleTC(std::shared_ptr<NUVTimecode> t) { _outHandleTC = std::move(t); }
  // Told "will" then "did" change of a key (key-value observation of the three rates).
  std::function<void(const std::string& key, bool will)> observer;

  // Outlets (none when the layout left them out).
  std::shared_ptr<kv::panels::View> _newAudioWFEProjectOptionsView;
  std::shared_ptr<kv::panels::View> _onlyUseReferencedMedia;
  std::shared_ptr<kv::panels::View> _inHandle;
  std::shared_ptr<kv::panels::View> _outHandle;
  std::shared_ptr<kv::panels::View> _newAudioWFESaveProject;
  std::shared_ptr<kv::panels::View> _finalMixOptions;
  std::shared_ptr<kv::panels::View> _finalIncludeBaseMovie;
  std::shared_ptr<kv::panels::View> _finalRenderFull;
  std::shared_ptr<kv::panels::View> _finalRenderChoice;
  std::shared_ptr<kv::panels::View> _newPELLProjectOptionsView;

  double _inHandleFramecount = 0.0;
  double _outHandleFramecount = 0.0;

 private:
  void Bind(const std::shared_ptr<kv::panels::View>& field, const char* key);
  std::shared_ptr<NUVTimecode> _inHandleTC;
  std::shared_ptr<NUVTimecode> _outHandleTC;
  double _framerate = 30.0;
  double _interpFramerate = 30.0;
  int32_t _timecodeFormat = 1;
  std::unique_ptr<NUVTimecodeFieldFormatter> _inFormatter;
  std::unique_ptr<NUVTimecodeFieldFormatter> _outFormatter;
};

#endif  // KAVANTA_APPSINTEGRATION_SAVECONTROLLER_H
