// Localized texts and the plug-in's own bundle.
#include <array>

#include "filmdb/filmdb_private.h"
#include "host/QVCore.h"
#include "platform/panels/kvpanels.h"

namespace filmdb {

namespace {

// One row of the table: a text key paired with the English shown when the strings table lacks that
// key.
struct TextDefault {
  std::string_view key;
  std::string_view english;
};

// Keys with an English default; every other key shows itself when the
// strings table lacks it.
constexpr std::array kDefaults = {
    TextDefault{"kWhere is the Telvira database?", "Where is the Telvira database?"},
    TextDefault{"kCreate a new Telvira database file.", "Create a new Telvira database file."},
    TextDefault{"kLocating Telvira", "Locating Telvira"},
    TextDefault{"kChoose the Telvira application.", "Choose the Telvira application."},
    TextDefault{"kNewer version required", "A newer version of Telvira is required."},
    TextDefault{"kPlease choose a valid Telvira application",
                "Please choose a valid Telvira application"},
    TextDefault{"kUnable to launch the Telvira application",
                "Unable to launch the Telvira application"},
    TextDefault{"kFailed to launch the Telvira application",
                "Failed to launch the Telvira application"},
    TextDefault{"kTelviraIsBusyError",
                "The Telvira application is busy and cannot process the command at this time."},
    TextDefault{"kTelviraNotRespondingError", "The Telvira application is not responding."},
    TextDefault{"kNoVideoTracks", "This sequence contains no video tracks."},
    TextDefault{"kNoAudioTracks", "This sequence contains no audio tracks."},
    TextDefault{"kExport a Telvira film list", "Export a Telvira film list"},
    TextDefault{"kExport a Telvira change list", "Export a Telvira change list"},
    TextDefault{"kExport a Telvira XML film list", "Export a Telvira XML film list"},
    TextDefault{"kExport a Telvira Audio EDL", "Export a Telvira Audio EDL"},
    TextDefault{"kNotella", "Notella"},
    TextDefault{"kChoose a text editing application.", "Choose a text editing application."},
    TextDefault{"kLoad the dialog settings", "Load the dialog settings"},
    TextDefault{"kChoose a file with saved dialog settings.",
                "Choose a file with saved dialog settings."},
    TextDefault{"kSave the dialog settings", "Save the dialog settings"},
    TextDefault{"kSave the dialog settings as...", "Save the dialog settings as..."},
    TextDefault{"kUntitled", "Untitled"},
    TextDefault{"kSave the film list as...", "Save the film list as..."},
    TextDefault{"kSave the change list as...", "Save the change list as..."},
    TextDefault{"kSave the XML film list as...", "Save the XML film list as..."},
    TextDefault{"kSave the Telvira program file as...", "Save the Telvira program file as..."},
    TextDefault{"kChooseADatabaseFile", "You must choose a Telvira database."},
    TextDefault{"kDatabaseDoesntExist", "The selected Telvira database file does not exist."},
    TextDefault{"kLogNotHandedOver",
                "The log Telvira converted could not be written to a temporary file, so nothing "
                "was imported."},
    TextDefault{"kListDialogNotShown",
                "The list dialog could not be shown, so nothing was asked of Telvira."},
    TextDefault{"kTelviraRefusedRequest",
                "Telvira refused the request at each of six tries (error %@), so nothing was "
                "made."},
    TextDefault{"kThe XML document does not contain an kvaml element.",
                "The XML document does not contain an kvaml element."},
    TextDefault{"kThe XML kvaml does not contain a sequence element.",
                "The XML kvaml does not contain a sequence element."},
    TextDefault{"kThe sequence timebase is not supported.",
                "The sequence timebase is not supported."},
    TextDefault{"Telvira", "Telvira"},
};

}  // namespace

// Searches the table from the top, and the first row with the key wins. An unknown key answers
// none.
std::optional<std::string_view> EnglishDefault(std::string_view key) {
  for (const TextDefault& row : kDefaults) {
    if (row.key == key) return row.english;
  }
  return std::nullopt;
}

// For example, "kNoVideoTracks" falls back to "This sequence contains no video tracks.", while a
// key missing from the table falls back to its own spelling.
std::string LocalizedText(const std::string& bundle_path, const std::string& key) {
  // The fallback is copied into a std::string because LocalizedString takes a string and the
  // default is a string_view or the key.
  const std::string fallback(EnglishDefault(key).value_or(key));
  return kv::panels::LocalizedString(bundle_path, key, fallback);
}

// Finds the loaded bundle carrying kPluginBundleID; answers none when there is no such bundle.
std::optional<std::string> PluginBundlePath() {
  return kv::panels::BundlePathWithIdentifier(kPluginBundleID);
}

// Behaves like PluginBundlePath, but also writes a level-1 debug line when the bundle is missing;
// the none still goes back to the caller.
std::optional<std::string> RequirePluginBundle() {
  std::optional<std::string> path = PluginBundlePath();
  if (!path) QVCoreDebugTextLine(1, "Failed to find my bundle.");
  return path;
}

}  // namespace filmdb
