// "Setup.ini": reading it at start-up, writing it back, and the choice of
// the audio driver that depends on it.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <cstdio>

#include "engine/frame/frame.h"
#include "engine/startup/startup.h"

namespace {

// The number a text begins with, sign dropped, held far above every
// setting's range so no text overflows it. False when no digit follows.
bool Magnitude(const std::string& text, int64_t& out) {
  uint64_t m = 0;
  const bool any = NumberMagnitude(text, m);
  out = static_cast<int64_t>(std::min<uint64_t>(m, INT64_MAX));
  return any;
}

// A setting's number held to its range; a text without digits reads as 0.
int Clamped(const std::string& value, int64_t low, int64_t high) {
  int64_t v = 0;
  Magnitude(value, v);
  return static_cast<int>(std::clamp(v, low, high));
}

constexpr int64_t kLargestSide = 32768;  // pixels of a display side
constexpr int64_t kLastInputCode = 499;  // pad 4's last code

bool StartsWith(const std::string& name, const std::string& prefix) {
  return Upper(Left(name, static_cast<int>(prefix.size()))) == prefix;
}

// Set while the reader works out what a file holds for a save: nothing of
// that is logged.
bool gQuietReading = false;
void Say(const std::string& line) {
  if (!gQuietReading) Debug(line);
}

}  // namespace

void ReadIniLine(const std::string& line) {
  const std::string key = IniLeft(line);
  const std::string value = IniRight(line);

  if (key == "AUDIODRIVER") {
    AudioDriverChosen = 1;
    for (size_t i = 0; i < AuxDrivers.size(); i++) {
      if (AuxDrivers[i] == value) Options[kOptAudioDriver] = static_cast<int>(i);
    }
  } else if (key == "FULLSCREEN") {
    std::string v = Upper(value);
    if (v == "TRUE" || v == "ON") {
      Options[kOptFullscreen] = 1;
      Say("\tSetting to Fullscreen");
    }
  } else if (key == "GFX ENGINE" || key == "GFXENGINE") {
    std::string v = Upper(value);
    if (v == "DX9") {
      Options[kOptGraphicsEngine] = 1;
      Say("\tDirectX 9 Mode");
    }
    if (v == "DX7") {
      Options[kOptGraphicsEngine] = 2;
      Say("\tDirectX 7 Mode");
    }
  } else if (key == "WIDTH") {
    Options[kOptWidth] = Clamped(value, 0, kLargestSide);
  } else if (key == "HEIGHT") {
    Options[kOptHeight] = Clamped(value, 0, kLargestSide);
  } else if (key == "ESS") {
    Options[kOptFrameSkip] = 1;
    Say("\tAssuming Emergency Slow System values.");
  } else if (key == "KEY") {
    // A line without digits for the action or the code ("Key=", "Key=abc,5"),
    // or with either out of range, is taken as damaged and passed over: the
    // action keeps the binding it had.
    int64_t index = 0, code = 0;
    if (!Magnitude(SplitText(value, ",", 1, 0), index) || !Magnitude(SplitText(value, ",", 2, 0), code)) return;
    if (index > 99 || code > kLastInputCode) return;
    KeyV[index] = static_cast<int>(code);
  } else if (key == "SCORESERVER") {
    ScoreServer = value;
  } else if (key == "MASTER") {
    Options[kOptMaster] = Clamped(value, 0, 100);
  } else if (key == "SOUND") {
    Options[kOptSound] = Clamped(value, 0, 100);
  } else if (key == "MUSIC") {
    Options[kOptMusic] = Clamped(value, 0, 100);
  }
}

std::string IniUnreadable;

std::string KeptSettingsFile() {
  return KeptFileFor("settings", FilesDir.empty() ? AppDir() + "/Files" : FilesDir, "Setup.ini");
}

namespace {

// Everything "Setup.ini" holds, as the reader leaves it in the tables.
struct IniSettings {
  std::array<int, 100> options{};
  std::array<int, 101> keys{};
  std::string server;
};

IniSettings SettingsInUse() {
  IniSettings s;
  std::copy(std::begin(Options), std::end(Options), s.options.begin());
  std::copy(std::begin(KeyV), std::end(KeyV), s.keys.begin());
  s.server = ScoreServer;
  return s;
}

void UseSettings(const IniSettings& s) {
  std::copy(s.options.begin(), s.options.end(), std::begin(Options));
  std::copy(s.keys.begin(), s.keys.end(), std::begin(KeyV));
  ScoreServer = s.server;
}

std::string DriverName(int index) {
  return index >= 0 && index < static_cast<int>(AuxDrivers.size()) ? AuxDrivers[index] : "";
}

// What a start reads: the lines of "Setup.ini" and, where a save could not
// finish there, those of the settings kept aside.
struct IniFiles {
  std::vector<std::string> file;
  bool fileRead = false;
  std::string unreadable;  // why "Setup.ini" could not be read; "" when it could, or is missing
  std::vector<std::string> kept;
  bool keptRead = false;
  std::string keptPath;
};

IniFiles LoadIniFiles() {
  IniFiles in;
  // A folder of that name counts as missing; a file that cannot be read is
  // kept as it is (SaveIni never replaces it).
  const std::string path = FilesDir.empty() ? "" : FilesDir + "/Setup.ini";
  if (!path.empty() && FileType(path) == 1) {
    errno = 0;
    in.fileRead = LoadLines(path, in.file);
    if (!in.fileRead) {
      in.file.clear();
      in.unreadable = std::strerror(errno ? errno : EIO);
    }
  }
  // The settings kept elsewhere by a save that could not finish here: when
  // "Setup.ini" could not take them, or its rewrite was cut short.
  in.keptPath = KeptSettingsFile();
  if (in.keptPath.empty() || FileType(in.keptPath) != 1) return in;
  if (in.fileRead && !NewerFile(in.keptPath, path) && !IsFirstPartOf(path, in.keptPath)) return in;
  in.keptRead = LoadLines(in.keptPath, in.kept);
  if (!in.keptRead) in.kept.clear();
  return in;
}

// What a start would make of the files: the defaults, their lines read
// over them, and the audio driver it would choose itself when they name
// none. Nothing is logged, and the settings in use stay as they are.
IniSettings SettingsOf(const IniFiles& in) {
  const IniSettings inUse = SettingsInUse();
  const int chosen = AudioDriverChosen;
  gQuietReading = true;
  std::fill(std::begin(Options), std::end(Options), 0);
  SetSettingDefaults();
  AudioDriverChosen = 0;
  for (const std::string& line : in.file) ReadIniLine(line);
  for (const std::string& line : in.kept) ReadIniLine(line);
  if (AudioDriverChosen == 0) {
    const int pick = AutoAudioDriver(AuxDrivers);
    if (pick >= 0) Options[kOptAudioDriver] = pick;
  }
  const IniSettings read = SettingsInUse();
  gQuietReading = false;
  UseSettings(inUse);
  AudioDriverChosen = chosen;
  return read;
}

// One setting as the player knows it, and the cells that hold it.
struct IniSetting {
  std::string name;
  std::function<std::string(const IniSettings&)> value;  // equal values: the same setting
  std::function<std::string(const IniSettings&)> shown;  // in the player's words
  std::function<void(IniSettings& to, const IniSettings& from)> take;
};

const std::vector<IniSetting>& SettingTable() {
  static const std::vector<IniSetting> table = [] {
    std::vector<IniSetting> t;
    using Shown = std::function<std::string(const IniSettings&)>;
    auto slots = [&t](const std::string& name, std::vector<int> cells, Shown shown) {
      auto value = [cells](const IniSettings& s) {
        std::string v;
        for (int slot : cells) {
          if (!v.empty()) v += ',';
          v += std::to_string(s.options[slot]);
        }
        return v;
      };
      auto take = [cells](IniSettings& to, const IniSettings& from) {
        for (int slot : cells) to.options[slot] = from.options[slot];
      };
      t.push_back({name, value, shown ? shown : value, take});
    };
    // A slot whose values 0, 1, ... have names (the panel's captions).
    auto captions = [](int slot, std::vector<std::string> names) -> Shown {
      return [slot, names](const IniSettings& s) {
        const int v = s.options[slot];
        return v >= 0 && v < static_cast<int>(names.size()) ? names[v] : std::to_string(v);
      };
    };
    slots("screen mode", {kOptFullscreen}, captions(kOptFullscreen, {"Windowed", "Fullscreen"}));
    slots("graphics engine", {kOptGraphicsEngine}, captions(kOptGraphicsEngine, {"OpenGL", "DX9", "DX7"}));
    slots("display size", {kOptWidth, kOptHeight}, [](const IniSettings& s) {
      return std::to_string(s.options[kOptWidth]) + "x" + std::to_string(s.options[kOptHeight]);
    });
    slots("frame mode", {kOptFrameSkip}, captions(kOptFrameSkip, {"Draw all Frames", "Frameskip"}));
    slots("master volume", {kOptMaster}, nullptr);
    slots("sound volume", {kOptSound}, nullptr);
    slots("music volume", {kOptMusic}, nullptr);
    slots("audio driver", {kOptAudioDriver}, [](const IniSettings& s) { return DriverName(s.options[kOptAudioDriver]); });
    for (int i = 0; i <= 99; i++) {
      t.push_back({"binding of player " + std::to_string(i / 20 + 1) + "'s control " + std::to_string(i % 20),
                   [i](const IniSettings& s) { return std::to_string(s.keys[i]); },
                   [i](const IniSettings& s) { return s.keys[i] > 0 ? KeyName(s.keys[i]) : std::string("nothing"); },
                   [i](IniSettings& to, const IniSettings& from) { to.keys[i] = from.keys[i]; }});
    }
    t.push_back({"score server", [](const IniSettings& s) { return s.server; },
                 [](const IniSettings& s) { return s.server.empty() ? std::string("none") : s.server; },
                 [](IniSettings& to, const IniSettings& from) { to.server = from.server; }});
    return t;
  }();
  return table;
}

// What a save compares with, setting by setting: the settings in use as
// the start-up left them (or as this run last saved them), what the files
// held as the start read them (or as this run last saved them), and what a
// save writes of a setting that neither this run nor another copy changed
// since.
struct IniSync {
  bool loading = false;  // the start-up reads or has read the file, and has not noted its settings yet
  bool started = false;
  bool fileRead = false;
  IniSettings inUse;
  IniSettings held;
  IniSettings written;
};
IniSync gSync;

struct Dropped {
  std::string name, theirs, ours;
};

// This run's settings over what the files hold now: a setting this run
// changed is its own; one that another copy changed meanwhile, and this
// run did not, is the other copy's; one that neither changed is written as
// before. What the game itself made of the file at start (a size replaced
// by the display it opened, a driver it chose) is no change of this run:
// it is written back while the file holds what was read, and never put
// over another copy's setting. Both changed one: this run's, saved last,
// is kept and the other's is `dropped`. Without a start-up (a tool, a
// test) every setting is this run's.
IniSettings Merged(const IniSettings& ours, const IniSettings& now, std::vector<Dropped>* dropped) {
  if (!gSync.started) return ours;
  IniSettings out = now;
  for (const IniSetting& s : SettingTable()) {
    const bool mine = s.value(ours) != s.value(gSync.inUse);
    const bool theirs = s.value(now) != s.value(gSync.held);
    if (mine) {
      s.take(out, ours);
      if (theirs && s.value(now) != s.value(ours)) dropped->push_back({s.name, s.shown(now), s.shown(ours)});
    } else if (!theirs) {
      s.take(out, gSync.written);
    }
  }
  return out;
}

// Whether the files hold every setting this run changed as this run has it.
bool HoldsOurChanges(const IniSettings& ours, const IniSettings& now) {
  for (const IniSetting& s : SettingTable()) {
    const bool mine = !gSync.started || s.value(ours) != s.value(gSync.inUse);
    if (mine && s.value(now) != s.value(ours)) return false;
  }
  return true;
}

// The settings are saved (in "Setup.ini", or kept aside for the next start).
// A setting saved as this run has it is this run's again from here on: what
// the file now holds of it is what this run knows. One where the other
// value was kept (another copy's, or a hand's) stays as this run last read
// it: the run plays on with its own value, and a later change of it over
// the value in the file is one over a value this run never had, which is
// told dropped however many saves came between.
void NoteIniSaved(const IniSettings& ours, const IniSettings& saved, const std::vector<Dropped>& dropped) {
  for (const Dropped& d : dropped) ReportDroppedChange("Setup.ini", d.name, d.theirs, d.ours);
  if (!gSync.started) return;
  for (const IniSetting& s : SettingTable()) {
    if (s.value(saved) != s.value(ours)) continue;
    s.take(gSync.inUse, ours);
    s.take(gSync.held, saved);
    s.take(gSync.written, saved);
  }
}

std::vector<std::string> IniLinesOf(const IniSettings& s) {
  auto num = [](int v) { return std::to_string(v); };
  const auto& o = s.options;
  // A size of 0 would make the next start open no display: keep the one in use.
  int width = o[kOptWidth] > 0 ? o[kOptWidth] : MyScrw;
  int height = o[kOptHeight] > 0 ? o[kOptHeight] : MyScrh;
  std::vector<std::string> out;
  out.push_back("[Graphics]");
  if (o[kOptFullscreen] == 0) out.push_back("Fullscreen = False");
  if (o[kOptFullscreen] == 1) out.push_back("Fullscreen = True");
  if (o[kOptGraphicsEngine] == 0) out.push_back("GFX Engine = OpenGL");
  if (o[kOptGraphicsEngine] == 1) out.push_back("GFX Engine = DX9");
  if (o[kOptGraphicsEngine] == 2) out.push_back("GFX Engine = DX7");
  out.push_back("Width=" + num(width));
  out.push_back("Height=" + num(height));
  if (o[kOptFrameSkip] == 1)
    out.push_back("ESS=1 ; This is a slow system, and things must run a wee bit slower for it.  Awww..");
  out.push_back("");
  out.push_back("[Audio]");
  out.push_back("Master = " + num(o[kOptMaster]));
  out.push_back("Sound = " + num(o[kOptSound]));
  out.push_back("Music = " + num(o[kOptMusic]));
  out.push_back("AudioDriver = " + DriverName(o[kOptAudioDriver]));
  for (const std::string& name : AuxDrivers) out.push_back("; AudioDriver = " + name);
  out.push_back("");
  out.push_back("[Controls]");
  for (int i = 0; i <= 99; i++) {
    if (s.keys[i] > 0) out.push_back("Key=" + num(i) + "," + num(s.keys[i]));
  }
  // Only when the file named one: the default file keeps its layout.
  if (!s.server.empty()) {
    out.push_back("");
    out.push_back("[Online]");
    out.push_back("ScoreServer = " + s.server);
  }
  return out;
}

}  // namespace

void ReadIni() {
  AudioDriverChosen = 0;
  IniUnreadable.clear();
  const IniFiles in = LoadIniFiles();
  if (in.fileRead) {
    Debug("\tReading Setup File");
    for (const std::string& line : in.file) ReadIniLine(line);
  } else if (!in.unreadable.empty()) {
    IniUnreadable = in.unreadable;
    Debug("\tCould not read Setup.ini : " + IniUnreadable + "; it is left as it is");
  }
  if (in.keptRead) {
    Debug("\tReading the settings kept in " + in.keptPath);
    for (const std::string& line : in.kept) ReadIniLine(line);
  }
  const bool loading = gSync.loading;
  gSync = IniSync{};
  gSync.loading = loading;
  gSync.held = SettingsOf(in);
  gSync.fileRead = true;
}

void NoteStartUpBegins() { gSync.loading = true; }

void NoteSettingsAtStart() {
  if (!gSync.fileRead) gSync.held = SettingsOf(LoadIniFiles());
  gSync.inUse = SettingsInUse();
  gSync.written = gSync.inUse;
  gSync.started = true;
  gSync.loading = false;
}

std::vector<std::string> IniLines() { return IniLinesOf(SettingsInUse()); }

std::string IniSaveProblem;
std::string IniKeptAt;
std::string IniLost;

int SaveIni() {
  IniLost.clear();
  IniKeptAt.clear();
  if (gSync.loading) {
    // Ended while it loads (a close, a signal): the run has changed no
    // setting yet, and what it read at start is not put back over what
    // the file holds now, another copy's save or a hand's edit.
    IniSaveProblem.clear();
    Debug("\tSetup.ini is left as it is: the run ends before its start-up is done, and changed no setting");
    return 0;
  }
  const std::string kept = KeptSettingsFile();
  const std::string file = FilesDir.empty() ? "" : FilesDir + "/Setup.ini";
  // One wait for another copy's save of the settings, for both folders.
  const SaveLock lock(std::vector<std::string>{file, kept});
  // What the files hold now, as the next start would read them: read with
  // the lock, after any other copy's save of them.
  const IniSettings ours = SettingsInUse();
  const IniSettings now = SettingsOf(LoadIniFiles());
  std::vector<Dropped> dropped;
  const IniSettings merged = Merged(ours, now, &dropped);
  const std::vector<std::string> lines = IniLinesOf(merged);
  std::string why;
  int inPlace = 0;
  if (FilesDir.empty()) {
    why = "the folder Files/ is missing";
  } else if (!IniUnreadable.empty()) {
    why = "it could not be read (" + IniUnreadable + "), so it is left as it was";
  } else if (lock.WaitedOut()) {
    // What the other copy writes is not replaced under it: its settings,
    // saved after ours began, are the ones kept. Without any lock to be
    // had, another copy's save could not be told from ours either.
    if (lock.Refusal().empty()) {
      why = "another copy of the game was saving its settings there and kept at it past " +
            std::to_string(SaveLock::kWaitMs / 1000) + " s, so what it writes is left to it";
    } else {
      why = lock.Refusal() + ", and without the lock another copy's save there could be replaced, so it is left as it was";
    }
    IniSaveProblem = why;
    Debug("\tCould not save Setup.ini : " + why);
    if (!HoldsOurChanges(ours, now)) {
      IniLost = lock.Refusal().empty() ? "The settings of this run are lost: the other copy's are saved instead."
                                       : "The settings of this run are lost.";
    }
    return 0;
  } else if (SaveLinesAtomic(file, lines, &why, kept, &inPlace)) {
    // Whatever was kept elsewhere is in "Setup.ini" now, unless that is
    // the very file saved (a "Setup.ini" that is a link to it).
    if (!kept.empty() && FileType(kept) == 1 && FileIdentity(kept) != FileIdentity(file)) DeleteFile(kept);
    IniSaveProblem.clear();
    NoteIniSaved(ours, merged, dropped);
    return 0;
  }
  IniSaveProblem = why;
  Debug("\tCould not save Setup.ini : " + why);
  if (inPlace) {
    // The rewrite in place failed after its copy was written whole: the
    // settings are in the copy, and the next start reads them from it.
    IniKeptAt = kept;
    Debug("\tThe settings are kept in " + kept);
    NoteIniSaved(ours, merged, dropped);
    return 0;
  }
  std::string keptWhy = "there is no data folder";
  if (!kept.empty() && MakeFolderPath(std::filesystem::path(kept).parent_path().string(), &keptWhy) &&
      SaveLinesAtomic(kept, lines, &keptWhy)) {
    IniKeptAt = kept;
    Debug("\tThe settings are kept in " + kept);
    NoteIniSaved(ours, merged, dropped);
  } else {
    Debug("\tCould not keep the settings in " + (kept.empty() ? std::string("a data folder") : kept) + " : " + keptWhy);
    // Lost, unless "Setup.ini" holds them as they are.
    std::vector<std::string> held;
    if (file.empty() || !LoadLines(file, held) || held != lines) {
      IniLost = "They could not be kept anywhere else either (" + keptWhy + "): the settings of this run are lost.";
    }
  }
  return 0;
}

int AutoAudioDriver(const std::vector<std::string>& drivers) {
  int chosen = -1;
  for (size_t i = 0; i < drivers.size(); i++) {
    const std::string& name = drivers[i];
    if (chosen < 0 && StartsWith(name, "OPENAL")) chosen = static_cast<int>(i);
    if (StartsWith(name, "FREE")) chosen = static_cast<int>(i);
    if (StartsWith(name, "DIRECT")) chosen = static_cast<int>(i);
  }
  return chosen;
}

void ChooseAudioDriver() {
  if (AudioDriverChosen == 0) {
    int pick = AutoAudioDriver(AuxDrivers);
    if (pick >= 0) {
      Options[kOptAudioDriver] = pick;
      AudioDriverChosen = 1;
    }
  }
  Debug("Setting Audio Driver");
  std::string name;
  if (Options[kOptAudioDriver] >= 0 && Options[kOptAudioDriver] < static_cast<int>(AuxDrivers.size())) name = AuxDrivers[Options[kOptAudioDriver]];
  DebugLog("?" + name);
  if (!name.empty() && AudioDriverExists(name)) {
    if (StartsWith(name, "OPENAL")) {
      if (EnableOpenALAudio()) SetAudioDriver(name);
    } else {
      SetAudioDriver(name);
    }
  }
  DebugLog("!");
  // Once, in the log and on the terminal: what the player will hear.
  const std::string sound = AudioAudible() ? "Sound : " + CurrentAudioDriver()
                                           : "Sound is off (no sound device, or the silent driver)";
  std::printf("pibbo: %s\n", sound.c_str());
  std::fflush(stdout);
  Debug("Set Audio Driver");
  Debug("");
  Debug(sound);
}

int RemoveStaleTemporaries(const std::string& folder, const std::string& name) {
  // SaveLinesAtomic writes name + ".tmp-" + six characters, then renames it.
  const std::string prefix = name + ".tmp-";
  int removed = 0;
  // Another copy of the game saving there now has its own temporary file
  // among them: they stay for a later start. The lock is held while they
  // go, so that no copy's save begins meanwhile.
  const SaveLock lock(folder + "/" + name, 0);
  if (lock.WaitedOut()) {
    // The folder as the player finds it, from the top of the file system.
    const std::string shown = folder == "." ? CurrentDir() : folder[0] == '/' ? folder : CurrentDir() + "/" + folder;
    Debug(lock.Refusal().empty() ? "\tAnother copy of the game is saving in " + shown + "; its temporary files stay"
                                 : "\tNo lock in " + shown + " (" + lock.Refusal() + "); its temporary files stay");
    return 0;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.size() != prefix.size() + 6 || file.compare(0, prefix.size(), prefix) != 0) continue;
    if (!entry.is_regular_file(ec)) continue;
    std::error_code gone;
    if (std::filesystem::remove(entry.path(), gone)) {
      ++removed;
      Debug("\tRemoved a stale temporary file : " + file);
    }
  }
  return removed;
}
